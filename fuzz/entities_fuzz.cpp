// SPDX-License-Identifier: GPL-3.0-or-later
// HTML of any bytes made one line of text: tags dropped, character references
// decoded, blanks joined. The text is never longer than the HTML (a reference
// is never shorter than what it stands for), holds no blank at either end, no
// two in a row and no other white space, and is valid UTF-8 when the HTML was.

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/page_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string text = HtmlToText(html);
  fuzz::Check(text.size() <= html.size(), "never longer than the HTML");
  if (!text.empty()) fuzz::Check(text.front() != ' ' && text.back() != ' ', "no blank at the ends");
  fuzz::Check(text.find("  ") == std::string::npos, "blanks joined");
  fuzz::Check(text.find_first_of("\t\n\r\f\v") == std::string::npos, "blanks made spaces");
  if (fuzz::ValidUtf8(html)) fuzz::Check(fuzz::ValidUtf8(text), "valid UTF-8 stays valid");
  return 0;
}
