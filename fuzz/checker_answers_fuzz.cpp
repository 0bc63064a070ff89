// SPDX-License-Identifier: GPL-3.0-or-later
// Checker answers and settings of any bytes. The first 4 bytes are the stored
// reply count, the next 4 the post number; the rest is the answer, and also,
// cut or padded to 1983 bytes, the settings record. The readers keep their
// rules, and a query address is the plain joining of its parts, each up to its
// first zero byte.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_order.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "site/checker.h"

namespace {

// Feeds one input to the title reader, the count readers and the address builders, and compares
// their results with rules restated here. The entry point splits off two numbers, then passes the
// same remaining bytes through each check in turn: as a title, as a count, and as both the
// settings record and the query key. The checks keep no state between inputs, so a failure depends
// on its own input alone.
bool Blank(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

void CheckTitle(std::string_view answer) {
  const std::optional<std::string> title = ReadTitleAnswer(answer);
  if (answer.empty()) {
    fuzz::Check(!title, "an empty title answer means no such post");
    return;
  }
  fuzz::Check(title.has_value(), "any other title answer is a title");
  // An answer of blanks alone gives a title that is present but empty, unlike an empty answer,
  // which gives none.
  if (title->empty()) {
    for (char c : answer) fuzz::Check(Blank(c), "only blanks give an empty title");
    return;
  }
  fuzz::Check(!Blank(title->front()) && !Blank(title->back()), "the title is trimmed");
  // The title starts with a non-blank byte and only blanks may come before it, so the first match
  // is its true place.
  const size_t at = answer.find(*title);
  fuzz::Check(at != std::string_view::npos, "the title is taken from the answer");
  for (size_t i = 0; i < at; ++i) fuzz::Check(Blank(answer[i]), "only blanks go before it");
  for (size_t i = at + title->size(); i < answer.size(); ++i) {
    fuzz::Check(Blank(answer[i]), "only blanks go after it");
  }
}

void CheckCount(std::string_view answer, int32_t old_replies) {
  const int32_t n = ParseIntDef(answer, 0);
  const std::optional<int32_t> added = ReadAddCountAnswer(answer);
  // Comparing an optional with a number is false when it holds nothing, so this also demands that
  // a non-empty answer gives a value.
  fuzz::Check(answer.empty() ? !added : added == n, "the add command reads the answer as received");

  const ListenerReading reading = ReadListenerCountAnswer(answer, old_replies);
  // Zero is tested before growth because the stored count can be negative here: with -5 stored, an
  // answer of 0 is larger yet must still mean gone. Text that is no number also reads as 0.
  if (n == 0) {
    fuzz::Check(reading.change == CountChange::kGone && reading.replies == 0, "0 means gone");
  } else if (n > old_replies) {
    fuzz::Check(reading.change == CountChange::kGrew && reading.replies == n,
                "a larger count grew");
  } else {
    fuzz::Check(reading.change == CountChange::kNone && reading.replies == old_replies,
                "an equal or smaller count changes nothing");
  }
}

std::string UpToNul(std::string_view text) {
  // With no NUL, find gives npos and substr keeps the whole text.
  return std::string(text.substr(0, text.find('\0')));
}

// The expected address is built from FieldText, which stops at the field's size, since a record of
// arbitrary bytes may leave a field without a terminator.
void CheckAddresses(const SSetupInfo& setup, int32_t post_id, std::string_view key) {
  const std::string start = FieldText(setup.checker_url) + "?" + FieldText(setup.checker_post_var) +
                            "=" + std::to_string(post_id) + "&";
  fuzz::Check(CheckerTitleUrl(setup, post_id) == start + FieldText(setup.title_key), "title query");
  fuzz::Check(CheckerCountUrl(setup, post_id) == start + FieldText(setup.replies_key),
              "count query");
  const std::string url = CheckerUrl(setup, post_id, key);
  fuzz::Check(url == start + UpToNul(key), "a key goes in up to its first zero byte");
  fuzz::Check(url.find('\0') == std::string::npos, "an address holds no zero byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The two numbers take 8 bytes; an input of exactly 8 is still run, with an empty answer.
  if (size < 8) return 0;
  const int32_t old_replies = GetInt32(data);
  const int32_t post_id = GetInt32(data + 4);
  const std::string_view answer(reinterpret_cast<const char*>(data) + 8, size - 8);
  CheckTitle(answer);
  CheckCount(answer, old_replies);

  // The zero fill pads a short answer, and the min below cuts a long one to the record's size.
  unsigned char image[kSetupRecordSize] = {};
  std::memcpy(image, answer.data(), std::min(answer.size(), sizeof image));
  SSetupInfo setup;
  DecodeSetupRecord(image, setup);
  CheckAddresses(setup, post_id, answer);
  return 0;
}
