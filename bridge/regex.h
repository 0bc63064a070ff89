// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The work that searches may do together: steps of the matcher, a deadline and
// a flag that ends them at once. The expressions that read one page share one,
// so that the page as a whole is bounded: the matcher's own limits count per
// start position only, and a page can offer millions of those.
class MatchBudget {
 public:
  using Clock = std::chrono::steady_clock;
  MatchBudget(uint64_t steps, Clock::duration time, const std::atomic<bool>* cancel = nullptr);

  // One step taken; false once the steps or the time are spent or the flag is set.
  bool Spend();
  bool Spent() const { return spent_; }

 private:
  uint64_t steps_left_;
  Clock::time_point deadline_;
  const std::atomic<bool>* cancel_;
  uint32_t until_clock_ = 0;  // steps before the clock and the flag are read again
  bool spent_ = false;
};

// One compiled PCRE2 expression. Matching is bounded, so that an expression
// that backtracks badly on a large page fails instead of holding the bridge.
class Regex {
 public:
  enum Mode { kUtf8, kBytes };
  // Nothing, with the reason in *error, for a pattern that does not compile.
  static std::optional<Regex> Compile(std::string_view pattern, Mode mode, bool caseless,
                                      std::string* error);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  int Groups() const;  // capturing groups in the pattern

  enum class Result { kMatched, kNoMatch, kFailed };
  // The first match in `subject`: its group 1 (or the whole match when the
  // pattern has no group) in *capture. The search spends `budget`, or without
  // one a budget of its own; kFailed when it runs out. Safe from several
  // threads at once.
  Result Find(std::string_view subject, std::string* capture, MatchBudget* budget = nullptr) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
