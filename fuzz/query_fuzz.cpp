// SPDX-License-Identifier: GPL-3.0-or-later
// The checker's and the page script's questions with a query of any bytes
// ("a=b&c&..."): the forum is asked only for a topic number of digits from 1
// to 2^31-1 in the one key asked for, and the answers are the program's: one
// of title and count, a redirect to that topic's newest reply, or a refusal.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "bridge/engine.h"
#include "bridge/options.h"
#include "fuzz_support.h"
#include "site/http_client.h"

namespace {

// An independent reading of a topic number: digits only, 1 to 2^31-1.
bool TopicNumber(std::string_view text, int32_t* id) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos || text.size() - first > 10) return false;
  int64_t value = 0;
  for (char c : text.substr(first)) value = value * 10 + (c - '0');
  if (value > INT32_MAX) return false;
  *id = static_cast<int32_t>(value);
  return true;
}

std::string First(const QueryParams& params, const std::string& key) {
  const auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  QueryParams params;
  for (size_t at = 0; at <= query.size();) {
    size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(at, end - at);
    const size_t eq = pair.find('=');
    params.emplace(std::string(pair.substr(0, eq)),
                   eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1)));
    at = end + 1;
  }

  // A page rule: one request a topic, whatever the engine of a real forum does.
  static const BridgeOptions options =
      ParseBridgeOptions(
          {"--forum", "https://forum.example.org", "--engine", "page", "--page-url",
           "/viewtopic.php?t={id}", "--newest-url", "/viewtopic.php?t={id}&start={count}",
           "--title-regex", "<h2>(.*?)</h2>", "--count-regex", "(\\d+) posts"},
          nullptr)
          .value();
  int fetches = 0;
  std::string asked;
  Bridge::TimePoint now{};
  Bridge bridge(options,
                [&](const std::string& url) {
                  ++fetches;
                  asked = url;
                  return HttpReply{200, "text/html; charset=utf-8", "<h2>Тема</h2> 5 posts"};
                },
                {}, {[&] { return now; }, [&](Bridge::TimePoint t) { now = t; }});

  const bool title = params.count("name") > 0;
  const bool count = params.count("how_many") > 0;
  int32_t id = 0;
  const bool numbered = TopicNumber(First(params, "post_id"), &id);
  const BridgeAnswer checker = bridge.Checker(params);
  if (title == count) {
    fuzz::Check(checker.status == 400 && fetches == 0, "one of the two keys, or a refusal");
  } else if (!numbered) {
    fuzz::Check(checker.status == 200 && checker.body.empty() && fetches == 0,
                "no topic number: no such topic, and the forum not asked");
  } else {
    fuzz::Check(checker.status == 200 && fetches == 1, "a topic number: the forum asked once");
    fuzz::Check(asked == "https://forum.example.org/viewtopic.php?t=" + std::to_string(id),
                "for that topic");
    fuzz::Check(checker.body == (title ? "\xD2\xE5\xEC\xE0" : "5"), "its title or its count");
  }

  const int before = fetches;
  int32_t page_id = 0;
  const bool page_numbered = TopicNumber(First(params, "t"), &page_id);
  const BridgeAnswer page = bridge.Page(params);
  if (!page_numbered) {
    fuzz::Check(page.status == 404 && fetches == before, "no topic number: not found");
  } else {
    fuzz::Check(page.status == 302, "a redirect");
    fuzz::Check(page.location == "https://forum.example.org/viewtopic.php?t=" +
                                     std::to_string(page_id) + "&start=5",
                "to the topic's newest reply");
  }
  return 0;
}
