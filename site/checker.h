// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/setup_info.h"

// The checker query address: checker_url "?" checker_post_var "=" post number
// (signed decimal) "&" key. Nothing is escaped. The caller holds data_lock.
// Every text goes in up to its first NUL byte, as "%s" would take it.
std::string CheckerUrl(const SSetupInfo& setup, int32_t post_id, std::string_view key);
// The same with the key read from its field of `setup` (title_key, replies_key).
std::string CheckerTitleUrl(const SSetupInfo& setup, int32_t post_id);
std::string CheckerCountUrl(const SSetupInfo& setup, int32_t post_id);

// The add command's reading of a title answer: nullopt for an empty answer (no
// such post), else the answer trimmed (it may be empty then). A NUL byte inside
// stays in the result; storing it with SetField cuts the title there.
std::optional<std::string> ReadTitleAnswer(std::string_view answer);
// The add command's reading of a count answer: nullopt for an empty answer (no
// such post), else ParseIntDef(answer, 0) of the answer as received.
std::optional<int32_t> ReadAddCountAnswer(std::string_view answer);

// The listener's reading of a count answer, and what it does with it.
enum class CountChange { kNone, kGone, kGrew };
struct ListenerReading {
  CountChange change;
  int32_t replies;  // the value to store when change is not kNone (old_replies otherwise)
};
// n = ParseIntDef(answer, 0); n == 0: gone (store 0); n > old_replies (signed):
// grew (store n); otherwise nothing.
ListenerReading ReadListenerCountAnswer(std::string_view answer, int32_t old_replies);
