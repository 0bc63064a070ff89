// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>

namespace {

// Per start position: well above what a sane expression needs on a page.
constexpr uint32_t kMatchLimit = 5'000'000;
constexpr uint32_t kDepthLimit = 100'000;
// A search given no budget: the bridge's own small expressions on short text.
constexpr uint64_t kLoneSteps = 10'000'000;
constexpr std::chrono::milliseconds kLoneTime{500};
// The clock is read once in so many steps (a step costs some 15 ns).
constexpr uint32_t kStepsPerClockRead = 4096;

// Called before every item of the pattern (PCRE2_AUTO_CALLOUT), so also at
// every start position and every step of a backtracking loop.
int SpendStep(pcre2_callout_block* /*block*/, void* budget) {
  return static_cast<MatchBudget*>(budget)->Spend() ? 0 : PCRE2_ERROR_MATCHLIMIT;
}

}  // namespace

MatchBudget::MatchBudget(uint64_t steps, Clock::duration time, const std::atomic<bool>* cancel)
    : steps_left_(steps), deadline_(Clock::now() + time), cancel_(cancel) {}

bool MatchBudget::Spend() {
  if (spent_ || steps_left_ == 0) {
    spent_ = true;
    return false;
  }
  --steps_left_;
  if (until_clock_-- == 0) {
    until_clock_ = kStepsPerClockRead;
    if (Clock::now() >= deadline_ || (cancel_ && cancel_->load(std::memory_order_relaxed))) {
      spent_ = true;
    }
  }
  return !spent_;
}

struct Regex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Regex> Regex::Compile(std::string_view pattern, Mode mode, bool caseless,
                                    std::string* error) {
  // Every item calls the budget's step (see SpendStep).
  uint32_t options = PCRE2_AUTO_CALLOUT | (caseless ? PCRE2_CASELESS : 0);
  // Pages are decoded to UTF-8 before matching; the charset scan reads raw bytes.
  if (mode == kUtf8) options |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  int code = 0;
  PCRE2_SIZE offset = 0;
  auto impl = std::make_unique<Impl>();
  impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                             &code, &offset, nullptr);
  if (!impl->code) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(code, text, sizeof text);
    if (error) {
      *error = reinterpret_cast<const char*>(text);
      *error += " at offset " + std::to_string(offset);
    }
    return std::nullopt;
  }
  return Regex(std::move(impl));
}

int Regex::Groups() const {
  uint32_t count = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  return static_cast<int>(count);
}

Regex::Result Regex::Find(std::string_view subject, std::string* capture,
                          MatchBudget* budget) const {
  MatchBudget lone(kLoneSteps, kLoneTime);
  if (!budget) budget = &lone;
  if (budget->Spent()) return Result::kFailed;
  // A context of this search's own: the budget is its callout's data.
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  Result result = Result::kFailed;
  if (context && data) {
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    pcre2_set_callout(context, SpendStep, budget);
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                               subject.size(), 0, 0, data, context);
    if (rc > 0) {
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
      // Group 1 when there is one and it took part; an unset group reads as empty.
      const int group = Groups() >= 1 ? 1 : 0;
      const size_t pair = 2 * static_cast<size_t>(group);
      PCRE2_SIZE begin = ovector[pair], end = ovector[pair + 1];
      if (group >= rc || begin == PCRE2_UNSET) begin = end = 0;
      if (capture) capture->assign(subject.substr(begin, end - begin));
      result = Result::kMatched;
    } else if (rc == PCRE2_ERROR_NOMATCH) {
      result = Result::kNoMatch;
    }
    // Else a limit, the budget, or memory.
  }
  pcre2_match_data_free(data);
  pcre2_match_context_free(context);
  return result;
}
