// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/engine.h"

#include <charconv>
#include <limits>

#include "bridge/discourse.h"
#include "bridge/page_text.h"
#include "bridge/regex.h"
#include "bridge/upstream.h"
#include "site/http_client.h"

namespace {

// Turns a forum's HTTP answer about one topic into a Reading, and holds the number and address
// helpers that go with it. By default Lookup fetches FetchAddress once and hands the reply to
// Read, which settles a status outside 2xx itself and passes a 2xx body to the engine's ReadBody.
// The page rule's ReadBody converts the page to UTF-8, runs its expressions under one shared
// budget, and derives the newest reply's address from the count it has read.
constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();
// A page rule reads this much of a page at most: real topic pages are a few
// hundred KiB, with the title and the count near the top.
constexpr size_t kMatchedPageBytes = size_t{2} << 20;
// What the expressions of one page may spend together, whatever the page: a
// sane rule needs well under a million steps on a real page.
constexpr uint64_t kPageSteps = 20'000'000;
constexpr std::chrono::milliseconds kPageTime{500};

Reading Failed(std::string why) {
  return {Outcome::kFailed, {}, std::move(why)};
}

// The captured count: digits, maybe grouped by blanks, commas, dots or
// apostrophes as forums print large numbers ("1,234", "1 234").
std::optional<int64_t> ReadCount(std::string_view text) {
  // Where a separator stands is not checked, only that it is one of those known: "1,234" and "1
  // 234" both leave "1234", while a letter, as in "1.2k", refuses the whole text.
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == ',' || c == '.' || c == '\'' || c == ' ') {
      continue;
    } else if (text.substr(i, 2) == "\xC2\xA0") {
      // Together with the loop's own step this passes both bytes of the character.
      ++i;  // a no-break space
    } else if (text.substr(i, 3) == "\xE2\x80\xAF") {
      i += 2;  // a narrow no-break space
    } else {
      return std::nullopt;
    }
  }
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // from_chars reports only what overflows 64 bits, so the 32-bit limit needs its own test:
  // 3000000000 parses, and is refused here.
  if (digits.empty() || ec != std::errc() || ptr != end || value > kMaxCount) return std::nullopt;
  return value;
}

// The topic's page read by two expressions, in the page's own character set.
class PageRuleEngine : public ForumEngine {
 public:
  // Strings are copied and expressions compiled once, so `o` may go away afterwards; `cancel` is
  // kept as a pointer and must outlive the engine.
  PageRuleEngine(const BridgeOptions& o, const std::atomic<bool>* cancel)
      : forum_(o.forum),
        page_url_(o.page_url),
        newest_url_(o.newest_url.empty() ? o.page_url : o.newest_url),
        offset_(o.CountOffset()),
        title_(Compile(o.title_regex)),
        count_(Compile(o.count_regex)),
        missing_(o.missing_regex.empty() ? std::nullopt : Compile(o.missing_regex)),
        cancel_(cancel) {}

  std::string FetchAddress(int32_t id) const override {
    // The count is passed as 0 because --page-url may not hold {count}; only --newest-url may.
    return forum_ + FillTemplate(page_url_, id, 0);
  }
  std::string PageAddress(int32_t id) const override { return FetchAddress(id); }

 protected:
  Reading ReadBody(int32_t id, const HttpReply& reply) const override {
    if (!title_ || !count_) return Failed("an expression of the page rule does not compile");
    const std::string_view bytes = std::string_view(reply.body).substr(0, kMatchedPageBytes);
    const std::string page = PageToUtf8(bytes, DeclaredCharset(reply.content_type, bytes));
    MatchBudget budget(kPageSteps, kPageTime, cancel_);
    // Searched first, because a page about a missing topic need not have a title or a count: it
    // must end as kUnknown, not as a failure to match. The budget is shared, so steps spent here
    // are gone for the two searches below.
    const Regex::Result missing =
        missing_ ? missing_->Find(page, nullptr, &budget) : Regex::Result::kNoMatch;
    if (missing == Regex::Result::kMatched) {
      return {Outcome::kUnknown, {}, "the page says the topic is missing"};
    }
    std::string title, count;
    const Regex::Result title_found = title_->Find(page, &title, &budget);
    const Regex::Result count_found = count_->Find(page, &count, &budget);
    // Tested before the plain mismatches: a search that was broken off says nothing about whether
    // the page matches.
    if (missing == Regex::Result::kFailed || title_found == Regex::Result::kFailed ||
        count_found == Regex::Result::kFailed) {
      return Failed("the expressions took too long on the page");
    }
    if (title_found != Regex::Result::kMatched)
      return Failed("the title expression does not match");
    if (count_found != Regex::Result::kMatched)
      return Failed("the count expression does not match");
    const std::optional<int64_t> messages = ReadCount(HtmlToText(count));
    if (!messages)
      return Failed("the count read is not a number: " + LogText(HtmlToText(count), 60));
    Reading reading{Outcome::kFound, {}, {}};
    reading.topic.title = HtmlToText(title);
    reading.topic.messages = *messages;
    // With 41 messages and an offset of 1, {count} becomes 40, the same number that AnsweredCount
    // gives for the answer.
    reading.topic.newest =
        forum_ + FillTemplate(newest_url_, id, AnsweredCount(*messages, offset_).value_or(0));
    return reading;
  }

 private:
  static std::optional<Regex> Compile(const std::string& pattern) {
    // The same mode as CheckRegex uses on the options, so a pattern accepted there compiles here
    // as well.
    return Regex::Compile(pattern, Regex::kUtf8, false, nullptr);
  }

  std::string forum_;
  std::string page_url_;
  std::string newest_url_;
  int offset_;
  std::optional<Regex> title_;
  std::optional<Regex> count_;
  std::optional<Regex> missing_;
  const std::atomic<bool>* cancel_;
};

}  // namespace

// A redirect status that arrives here is a failure like any other unlisted one; only 404 and 410
// say that the topic does not exist.
Reading ForumEngine::Read(int32_t id, const HttpReply& reply) const {
  const long status = reply.status;
  if (status >= 200 && status <= 299) return ReadBody(id, reply);
  const std::string why = "the forum answered HTTP " + std::to_string(status);
  if (status == 404 || status == 410) return {Outcome::kUnknown, {}, why};
  if (status == 429 || (status >= 500 && status <= 599)) return {Outcome::kBusy, {}, why};
  return Failed(why);
}

Reading ForumEngine::Lookup(int32_t id, Upstream& upstream) {
  return Read(id, upstream.Get(FetchAddress(id)));
}

std::unique_ptr<ForumEngine> MakeEngine(const BridgeOptions& options,
                                        const std::function<void(const std::string&)>& log,
                                        const std::atomic<bool>* cancel) {
  if (options.engine == EngineKind::kPageRule) {
    return std::make_unique<PageRuleEngine>(options, cancel);
  }
  return std::make_unique<DiscourseEngine>(options, log);
}

std::optional<int32_t> AnsweredCount(int64_t messages, int offset) {
  // The limit is applied after the subtraction, so 2147483648 messages less 1 still fit. No
  // messages with an offset of 1 give -1, answered as 0.
  const int64_t count = messages - offset;
  if (count > kMaxCount) return std::nullopt;
  return static_cast<int32_t>(count < 0 ? 0 : count);
}

std::optional<int32_t> ParseTopicNumber(std::string_view text) {
  // from_chars would take a leading minus, so the digits are checked beforehand.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "2147483648" fails by its range error and "0" by the lower bound; "007" is read as 7.
  if (ec != std::errc() || ptr != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

std::string FillTemplate(std::string_view path_template, int32_t id, int32_t count) {
  std::string out;
  // One pass from left to right, so inserted digits are never searched again: "/t/{id}/{count}"
  // with 12 and 40 gives "/t/12/40". A brace that opens neither name is copied as it stands.
  for (size_t i = 0; i < path_template.size();) {
    const std::string_view rest = path_template.substr(i);
    if (rest.substr(0, 4) == "{id}") {
      out += std::to_string(id);
      i += 4;
    } else if (rest.substr(0, 7) == "{count}") {
      out += std::to_string(count);
      i += 7;
    } else {
      out += path_template[i++];
    }
  }
  return out;
}
