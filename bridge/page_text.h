// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"  // Excerpt, for the texts read from pages

// A page is read this far at most: real topic pages are a few hundred KiB,
// with what the bridge reads near the top.
inline constexpr size_t kMatchedPageBytes = size_t{2} << 20;
// What the expressions that read one page may spend together, whatever the
// page: a sane rule needs well under a million steps on a real page.
inline constexpr uint64_t kPageSteps = 20'000'000;
inline constexpr std::chrono::milliseconds kPageTime{500};

// The character set a page declares: the Content-Type header's charset first,
// then a <meta> tag near the top of the page; empty when it declares none.
std::string DeclaredCharset(std::string_view content_type, std::string_view page);

// The page's bytes as UTF-8, read in `charset` (UTF-8 when it is empty or not
// known). Bytes that are not valid in it become U+FFFD.
std::string PageToUtf8(std::string_view page, const std::string& charset);

// A piece of HTML as one line of text: tags dropped, character references
// decoded, runs of white space made one blank, blanks at the ends removed.
std::string HtmlToText(std::string_view html);

// A count as forums print it: digits, maybe grouped by blanks, commas, dots or
// apostrophes ("1,234", "1 234"); nothing for anything else or above 2^31-1.
std::optional<int64_t> ReadCount(std::string_view text);

// A page's <title> as one line of text; empty when it has none.
std::string PageTitle(std::string_view page);

// The start of a page's visible text (from its body on, scripts and styles
// left out), at most `longest` bytes.
std::string VisibleText(std::string_view page, size_t longest);
