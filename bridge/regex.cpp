// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

// A forum page is at most a few MiB; these bound the work well above what a
// sane expression needs there.
constexpr uint32_t kMatchLimit = 5'000'000;
constexpr uint32_t kDepthLimit = 100'000;

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Impl() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Regex> Regex::Compile(std::string_view pattern, Mode mode, bool caseless,
                                    std::string* error) {
  uint32_t options = caseless ? PCRE2_CASELESS : 0;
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
  impl->context = pcre2_match_context_create(nullptr);
  if (!impl->context) {
    if (error) *error = "out of memory";
    return std::nullopt;
  }
  pcre2_set_match_limit(impl->context, kMatchLimit);
  pcre2_set_depth_limit(impl->context, kDepthLimit);
  return Regex(std::move(impl));
}

int Regex::Groups() const {
  uint32_t count = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  return static_cast<int>(count);
}

Regex::Result Regex::Find(std::string_view subject, std::string* capture) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!data) return Result::kFailed;
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), 0, 0, data, impl_->context);
  Result result = Result::kNoMatch;
  if (rc > 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    // Group 1 when there is one and it took part; an unset group reads as empty.
    const int group = Groups() >= 1 ? 1 : 0;
    const size_t pair = 2 * static_cast<size_t>(group);
    PCRE2_SIZE begin = ovector[pair], end = ovector[pair + 1];
    if (group >= rc || begin == PCRE2_UNSET) begin = end = 0;
    if (capture) capture->assign(subject.substr(begin, end - begin));
    result = Result::kMatched;
  } else if (rc != PCRE2_ERROR_NOMATCH) {
    result = Result::kFailed;  // a match or depth limit, or memory
  }
  pcre2_match_data_free(data);
  return result;
}

Regex::Result Regex::FindAll(std::string_view subject, size_t most,
                             std::vector<std::vector<std::string>>* matches) const {
  matches->clear();
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!data) return Result::kFailed;
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const int groups = Groups();
  Result result = Result::kNoMatch;
  for (PCRE2_SIZE start = 0; start <= subject.size() && matches->size() < most;) {
    const int rc = pcre2_match(impl_->code, text, subject.size(), start, 0, data, impl_->context);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      result = Result::kFailed;
      break;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    std::vector<std::string> found;
    for (size_t g = 1; g <= static_cast<size_t>(groups); ++g) {
      const PCRE2_SIZE begin = ovector[2 * g], end = ovector[2 * g + 1];
      found.emplace_back(g < static_cast<size_t>(rc) && begin != PCRE2_UNSET
                             ? subject.substr(begin, end - begin)
                             : std::string_view());
    }
    matches->push_back(std::move(found));
    result = Result::kMatched;
    // An empty match moves on by one byte, so that the next search ends.
    start = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
  }
  pcre2_match_data_free(data);
  return result;
}
