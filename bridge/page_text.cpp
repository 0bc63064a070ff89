// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/page_text.h"

#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "bridge/regex.h"

namespace {

// Browsers look for the meta tag in the first 1024 bytes; some pages put it a
// little later, behind long comments or scripts.
constexpr size_t kMetaScan = 4096;

// An expression that did not compile, one that failed and one that found nothing all give the
// empty string. DeclaredCharset and PageTitle both read that as "the page has none".
std::string FirstCapture(const std::optional<Regex>& regex, std::string_view subject) {
  std::string capture;
  if (regex && regex->Find(subject, &capture) == Regex::Result::kMatched) return capture;
  return std::string();
}

void AppendUtf8(char32_t cp, std::string& out) {
  // Zero, surrogates and values past the Unicode range have no valid encoding here, so they become
  // U+FFFD. ReadReference relies on this when it hands over 0x110000 for a number that is too
  // large.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes: U+2013 gives E2 80 93, the top four bits in the first byte and six bits in each
    // of the others.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct NamedReference {
  const char* name;
  char32_t cp;
};

// The references that forum titles carry in practice; others stay as written.
constexpr NamedReference kNamed[] = {
    {"amp", '&'},       {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},     {"laquo", 0xAB},   {"raquo", 0xBB},   {"ndash", 0x2013}, {"mdash", 0x2014},
    {"hellip", 0x2026}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D},
    {"bdquo", 0x201E},  {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"euro", 0x20AC},
    {"deg", 0xB0},      {"middot", 0xB7},  {"times", 0xD7},   {"shy", 0xAD},     {"bull", 0x2022},
};

// The longest reference read, "&" to ";".
constexpr size_t kLongestReference = 33;

// The reference at the start of `text` ("&...;"): its length and code point.
bool ReadReference(std::string_view text, size_t* length, char32_t* cp) {
  // Only so far: a page of "&" without ";" must not cost a scan per "&".
  const size_t end = text.substr(0, kLongestReference).find(';');
  // A ";" at index 1 is "&;", which names nothing. Refusing it also keeps `body` from being empty,
  // so body[0] below is valid.
  if (end == std::string_view::npos || end < 2) return false;
  const std::string_view body = text.substr(1, end - 1);
  if (body[0] == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    uint32_t value = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return false;
      }
      // The value before a step is at most 0x110000, so the largest result is 0x110000 * 16 + 15 =
      // 0x110000F, well inside 32 bits.
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never wraps
    }
    *cp = value;
    *length = end + 1;
    return true;
  }
  for (const NamedReference& named : kNamed) {
    // The whole name must match, in the same case: "&amp;" is decoded, "&AMP;" is not.
    if (body == named.name) {
      *cp = named.cp;
      *length = end + 1;
      return true;
    }
  }
  // The outputs are untouched on failure, so HtmlToText keeps its length of 1 and copies the "&"
  // as an ordinary character.
  return false;
}

bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Works on raw bytes, because the page cannot be decoded before its character set is known.
// "text/html; charset=windows-1251" gives "windows-1251", and the page is then not searched.
std::string DeclaredCharset(std::string_view content_type, std::string_view page) {
  static const std::optional<Regex> header =
      Regex::Compile(R"(;\s*charset\s*=\s*["']?([A-Za-z0-9._:-]+))", Regex::kBytes, true, nullptr);
  // <meta charset="..."> and <meta http-equiv="Content-Type" content="...; charset=...">
  static const std::optional<Regex> meta = Regex::Compile(
      R"(<meta\b[^>]*?charset\s*=\s*["']?\s*([A-Za-z0-9._:-]+))", Regex::kBytes, true, nullptr);
  std::string charset = FirstCapture(header, content_type);
  if (charset.empty()) charset = FirstCapture(meta, page.substr(0, kMetaScan));
  return charset;
}

std::string PageToUtf8(std::string_view page, const std::string& charset) {
  QStringDecoder decoder(charset.empty() ? "UTF-8" : charset.c_str());
  // A name Qt has no decoder for leaves the decoder invalid; it must be replaced before decode is
  // called.
  if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8);
  const QString text =
      decoder.decode(QByteArrayView(page.data(), static_cast<qsizetype>(page.size())));
  return text.toStdString();
}

// White space is only remembered in `blank` and written before the next visible piece, so none
// appears at either end: "  a <b> b</b> " becomes "a b". A tag alone adds no blank: "a<br>b"
// becomes "ab".
std::string HtmlToText(std::string_view html) {
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < html.size();) {
    const unsigned char c = static_cast<unsigned char>(html[i]);
    if (c == '<') {
      const size_t close = html.find('>', i);
      if (close == std::string_view::npos) break;  // a cut-off tag: nothing after it is text
      i = close + 1;
      continue;
    }
    std::string piece;
    size_t length = 1;
    char32_t cp = 0;
    // Each reference is decoded once and its result is not scanned again: "&amp;lt;" becomes the
    // text "&lt;", and a decoded "<" never starts a tag.
    if (c == '&' && ReadReference(html.substr(i), &length, &cp)) {
      AppendUtf8(cp, piece);
    } else if (html.substr(i, 2) == "\xC2\xA0") {
      piece = "\xC2\xA0";  // as written, not as a reference: the same blank
      length = 2;
    } else {
      piece.assign(1, static_cast<char>(c));
    }
    i += length;
    // U+00A0 counts as white space here: titles use it between words.
    if ((piece.size() == 1 && IsBlank(static_cast<unsigned char>(piece[0]))) ||
        piece == "\xC2\xA0") {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += piece;
  }
  return out;
}

std::optional<int64_t> ReadCount(std::string_view text) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == ',' || c == '.' || c == '\'' || c == ' ') {
      continue;
    } else if (text.substr(i, 2) == "\xC2\xA0") {
      ++i;  // a no-break space
    } else if (text.substr(i, 3) == "\xE2\x80\xAF") {
      i += 2;  // a narrow no-break space
    } else {
      return std::nullopt;
    }
  }
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // Text with separators but no digits is refused here. A number too long for 64 bits shows up in
  // `ec`, one that merely exceeds 32 bits in the comparison with kMax.
  if (digits.empty() || ec != std::errc() || ptr != end || value > kMax) return std::nullopt;
  return value;
}

std::string PageTitle(std::string_view page) {
  static const std::optional<Regex> title =
      Regex::Compile(R"re((?is)<title[^>]*>(.*?)</title>)re", Regex::kUtf8, false, nullptr);
  return HtmlToText(FirstCapture(title, page));
}

std::string VisibleText(std::string_view page, size_t longest) {
  size_t at = page.find("<body");
  if (at == std::string_view::npos) at = 0;
  std::string kept;
  // Markup is gathered up to about eight times the wanted length, since tags will be dropped
  // later. The check comes before each append, so the last piece may run past that.
  while (at < page.size() && kept.size() < 8 * longest) {
    // A tag that is not found gives npos, the largest size_t, so the minimum falls back to the end
    // of the page.
    const size_t script =
        std::min({page.find("<script", at), page.find("<style", at), page.size()});
    kept.append(page.substr(at, script - at));
    if (script == page.size()) break;
    const bool is_script = page.compare(script, 7, "<script") == 0;
    const size_t end = page.find(is_script ? "</script>" : "</style>", script);
    // Without a closing tag the rest of the page counts as script or style and is left out.
    if (end == std::string_view::npos) break;
    at = end + (is_script ? 9 : 8);
  }
  // Between blocks a blank: "<h2>Вход</h2><p>Чтобы" reads "Вход Чтобы".
  std::string spaced;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] != '<') {
      spaced += kept[i];
      continue;
    }
    const size_t close = kept.find('>', i);
    if (close == std::string::npos) break;
    spaced += ' ';
    i = close;
  }
  // Cut last, so that `longest` limits the decoded text and not its markup; HtmlToText also merges
  // the blanks put in for adjacent tags.
  return Excerpt(HtmlToText(spaced), longest);
}
