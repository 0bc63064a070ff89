// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/checker.h"

#include <algorithm>

#include "core/text.h"

namespace {

std::string_view UpToNul(std::string_view text) {
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

}  // namespace

std::string CheckerUrl(const SSetupInfo& setup, int32_t post_id, std::string_view key) {
  std::string url = FieldText(setup.checker_url);
  url += '?';
  url += FieldText(setup.checker_post_var);
  url += '=';
  url += SignedText(post_id);
  url += '&';
  url += UpToNul(key);
  return url;
}

std::string CheckerTitleUrl(const SSetupInfo& setup, int32_t post_id) {
  return CheckerUrl(setup, post_id, FieldText(setup.title_key));
}

std::string CheckerCountUrl(const SSetupInfo& setup, int32_t post_id) {
  return CheckerUrl(setup, post_id, FieldText(setup.replies_key));
}

std::optional<std::string> ReadTitleAnswer(std::string_view answer) {
  if (answer.empty()) return std::nullopt;
  return Trim(answer);
}

std::optional<int32_t> ReadAddCountAnswer(std::string_view answer) {
  if (answer.empty()) return std::nullopt;
  return ParseIntDef(answer, 0);
}

ListenerReading ReadListenerCountAnswer(std::string_view answer, int32_t old_replies) {
  int32_t n = ParseIntDef(answer, 0);
  if (n == 0) return {CountChange::kGone, 0};
  if (n > old_replies) return {CountChange::kGrew, n};
  return {CountChange::kNone, old_replies};
}
