// SPDX-License-Identifier: GPL-3.0-or-later
// ParseIntDef against a second, independent reading of its rules: leading
// blanks, then a signed decimal within 32 bits, or a "$", "x", "X", "0x", "0X"
// prefix and hexadecimal digits that fit in 32 bits; a NUL ends the text;
// anything else gives the default.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "fuzz_support.h"

namespace {

bool AllOf(std::string_view digits, bool hex) {
  for (char c : digits) {
    const bool decimal = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!decimal && !(hex && letter)) return false;
  }
  return !digits.empty();
}

std::string_view WithoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// The number the text stands for, or nothing where it gives the default.
std::optional<int32_t> Reading(std::string_view text) {
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;

  size_t prefix = 0;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    prefix = 2;
  } else if (text.front() == '$' || text.front() == 'x' || text.front() == 'X') {
    prefix = 1;
  }
  if (prefix != 0) {
    std::string_view digits = text.substr(prefix);
    if (!AllOf(digits, true)) return std::nullopt;
    digits = WithoutLeadingZeros(digits);
    if (digits.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
      const uint32_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      value = value * 16 + d;
    }
    return static_cast<int32_t>(value);
  }

  const bool negative = text.front() == '-';
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  if (!AllOf(text, false)) return std::nullopt;
  text = WithoutLeadingZeros(text);
  if (text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Two defaults tell a default apart from a number that equals one.
  const int32_t with_300 = ParseIntDef(text, 300);
  const int32_t with_minus_7 = ParseIntDef(text, -7);
  if (const std::optional<int32_t> number = Reading(text)) {
    fuzz::Check(with_300 == *number && with_minus_7 == *number, "a number reads as itself");
  } else {
    fuzz::Check(with_300 == 300 && with_minus_7 == -7, "anything else gives the default");
  }
  return 0;
}
