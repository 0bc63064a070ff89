// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // pattern has no group) in *capture.
  Result Find(std::string_view subject, std::string* capture) const;
  // Every match in `subject`, at most `most` of them: each one's groups from
  // 1 on (an unset group empty) in *matches. kNoMatch when there is none.
  Result FindAll(std::string_view subject, size_t most,
                 std::vector<std::vector<std::string>>* matches) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
