// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text.h"

#include <algorithm>

namespace {

// Helpers that turn text into numbers and back, and make outside text fit for display or HTML. The
// number parser rejects the whole text at the first bad character instead of keeping the digits
// before it, and uses HexDigit for its prefixed form. The functions share no state, and those that
// return text build a new string.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t ParseIntDef(std::string_view text, int32_t default_value) {
  // The cut at the NUL comes first, so bytes after it can neither spoil a number nor count as
  // digits.
  text = text.substr(0, std::min(text.find('\0'), text.size()));
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  text.remove_prefix(i);
  if (text.empty()) return default_value;

  size_t prefix = 0;
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') {
    prefix = 1;
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    prefix = 2;
  }
  if (prefix != 0) {
    // A prefix with no digits after it, such as "$" or "0x", is not a number.
    if (text.size() == prefix) return default_value;
    uint64_t value = 0;
    for (char c : text.substr(prefix)) {
      int d = HexDigit(c);
      if (d < 0) return default_value;
      value = value * 16 + static_cast<uint64_t>(d);
      // Testing after each digit keeps value within 32 bits before the next step, so the 64-bit
      // sum cannot overflow however long the text is.
      if (value > 0xFFFFFFFFu) return default_value;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }

  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return default_value;
  }
  int64_t value = 0;
  // The negative range is one wider: "-2147483648" is accepted, while "2147483648" gives the
  // default.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (char c : text) {
    if (c < '0' || c > '9') return default_value;
    value = value * 10 + (c - '0');
    if (value > limit) return default_value;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string UnsignedText(int32_t value) {
  // The cast keeps the bits, so -1 comes out as 4294967295.
  return std::to_string(static_cast<uint32_t>(value));
}
std::string SignedText(int32_t value) {
  return std::to_string(value);
}

std::string Excerpt(std::string_view text, size_t longest) {
  const bool cut = text.size() > longest;
  if (cut) {
    // text[end] is the first byte dropped. If it continues a character, the cut moves back to that
    // character's start: with a limit of 2, "aя" (61 D1 8F) is cut to "a".
    size_t end = longest;
    // Back to the first byte of a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
  }
  std::string out;
  out.reserve(text.size() + 3);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += '?';
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      out += '?';  // U+0080..U+009F, two bytes
      // Skips the second byte, so the pair gives a single '?'.
      ++i;
    } else {
      out += text[i];
    }
  }
  // The mark comes on top of the limit, so a cut result can be up to three bytes longer than
  // `longest`.
  if (cut) out += "…";
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
