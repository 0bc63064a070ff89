// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The one conversion of a text to a number. Leading blanks (0x20 only) are
// skipped; then either an optional sign and decimal digits within the signed
// 32-bit range, or (no sign) a "$", "x", "X", "0x" or "0X" prefix and hexadecimal
// digits that fit in 32 bits (80000000 and above read as negative). A NUL byte
// ends the text. Anything else gives `default_value`.
int32_t ParseIntDef(std::string_view text, int32_t default_value);

// Removes the bytes 0x00..0x20 at both ends; bytes inside stay.
std::string Trim(std::string_view text);

// The text of a zero-terminated field: up to its first NUL, at most N bytes.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Stores `text` in a fixed-size field of `size` bytes: up to its first NUL, cut
// to size-1 bytes, then a terminating zero.
inline void SetField(char* field, size_t size, std::string_view text) {
  size_t n = std::min({text.find('\0'), text.size(), size - 1});
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}
template <size_t N>
void SetField(char (&field)[N], std::string_view text) {
  SetField(field, N, text);
}

// Decimal text of a 32-bit number read as unsigned, and as signed.
std::string UnsignedText(int32_t value);
std::string SignedText(int32_t value);

// A piece of outside text for a log line or a message: at most `longest` bytes
// (cut between UTF-8 characters, "…" after a cut), and nothing a terminal would
// act on: C0 controls, DEL and the C1 controls (U+0080..U+009F; U+009B is CSI)
// each become '?'.
std::string Excerpt(std::string_view text, size_t longest);

// Whether a Russian word after the number `n` takes its form for one: after 1,
// 21, 101 ("1 тема", "21 тема"), not after 11 or 111.
inline bool TakesFormForOne(long long n) {
  return n % 10 == 1 && n % 100 != 11;
}

// `text` for an HTML text or attribute: & < > " ' as character references.
std::string HtmlEscape(std::string_view text);
