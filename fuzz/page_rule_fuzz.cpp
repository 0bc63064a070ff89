// SPDX-License-Identifier: GPL-3.0-or-later
// A topic page of any bytes against page-rule expressions: the README's
// rule, and expressions that leave groups unset, match empty, look behind or
// backtrack. The first byte picks the expression and its mode, the rest is the
// page. A search ends within its budget; a capture is a piece of the page; and
// the README's rule finds a title of valid UTF-8 and a count of 32 bits, or
// fails with a reason.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/engine.h"
#include "bridge/options.h"
#include "bridge/regex.h"
#include "fuzz_support.h"
#include "site/http_client.h"

namespace {

constexpr const char* kExpressions[] = {
    R"(<h2 class="topic-title"><a[^>]*>(.*?)</a>)",
    R"(<div class="pagination">\s*([\d,]+) posts?)",
    R"((?i)the requested topic does not exist)",
    R"((x)?y)",
    R"((a)|b)",
    R"(()$)",
    R"((?<=<b>)(\w+))",
    R"(^(\w+\s?)*$)",
    R"(<title>([^<]*))",
};

const std::vector<Regex>& Compiled(Regex::Mode mode) {
  static const auto make = [](Regex::Mode m) {
    std::vector<Regex> all;
    for (const char* e : kExpressions) {
      std::optional<Regex> r = Regex::Compile(e, m, false, nullptr);
      if (!r) fuzz::Fail("an expression of the harness does not compile");
      all.push_back(std::move(*r));
    }
    return all;
  };
  static const std::vector<Regex> utf8 = make(Regex::kUtf8);
  static const std::vector<Regex> bytes = make(Regex::kBytes);
  return mode == Regex::kUtf8 ? utf8 : bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view page(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Regex::Mode mode = (data[0] & 0x80) != 0 ? Regex::kBytes : Regex::kUtf8;
  const std::vector<Regex>& regexes = Compiled(mode);
  const Regex& regex = regexes[data[0] % regexes.size()];

  MatchBudget budget(200'000, std::chrono::seconds(5));
  std::string capture;
  if (regex.Find(page, &capture, &budget) == Regex::Result::kMatched) {
    fuzz::Check(page.find(capture) != std::string_view::npos, "a capture is a piece of the page");
  }

  static const std::unique_ptr<ForumEngine> engine =
      MakeEngine(ParseBridgeOptions(
                     {"--forum", "https://forum.example.org", "--engine", "page", "--page-url",
                      "/viewtopic.php?t={id}", "--title-regex", kExpressions[0], "--count-regex",
                      kExpressions[1], "--missing-regex", kExpressions[2], "--count-offset", "1",
                      "--newest-url", "/viewtopic.php?t={id}&start={count}"},
                     nullptr)
                     .value());
  const Reading reading = engine->Read(9, HttpReply{200, "text/html", std::string(page)});
  if (reading.outcome == Outcome::kFound) {
    fuzz::Check(fuzz::ValidUtf8(reading.topic.title), "the title is valid UTF-8");
    fuzz::Check(reading.topic.messages >= 0 && reading.topic.messages <= INT32_MAX,
                "the count fits 32 bits");
    fuzz::Check(
        reading.topic.newest.rfind("https://forum.example.org/viewtopic.php?t=9&start=", 0) == 0,
        "the newest reply's page is the topic's");
  } else {
    fuzz::Check(!reading.why.empty(), "a page not read says why");
  }
  return 0;
}
