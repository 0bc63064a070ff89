// SPDX-License-Identifier: GPL-3.0-or-later
// A page of any bytes with a Content-Type of any bytes (the input's first
// line): the charset it declares is one word, and the page read in it, or in
// none, is valid UTF-8; a page that already is UTF-8 reads unchanged.

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/page_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line = input.find('\n');
  const std::string_view content_type = input.substr(0, line);
  const std::string_view page =
      line == std::string_view::npos ? std::string_view() : input.substr(line + 1);

  const std::string charset = DeclaredCharset(content_type, page);
  for (const unsigned char c : charset) {
    fuzz::Check(c > 0x20 && c != '"' && c != '\'' && c != ';', "the charset is one word");
  }
  fuzz::Check(fuzz::ValidUtf8(PageToUtf8(page, charset)), "read in its charset: valid UTF-8");
  const std::string plain = PageToUtf8(page, "");
  fuzz::Check(fuzz::ValidUtf8(plain), "read as UTF-8: valid UTF-8");
  // The decoder drops a byte order mark at the start.
  if (fuzz::ValidUtf8(page) && page.substr(0, 3) != "\xEF\xBB\xBF") {
    fuzz::Check(plain == page, "UTF-8 reads unchanged");
  }
  return 0;
}
