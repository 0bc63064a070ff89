// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

// Pins down the results of the text helpers with literal inputs and expected outputs: parsing,
// trimming, fixed-size fields, number printing, excerpts, word forms and HTML escaping. The tests
// share no state and can run in any order. Where a helper has many edge cases, a table feeds a
// loop that prints the failing input, so a new case is one more row.
struct ParseCase {
  std::string text;
  int32_t expected;
};

// The fallback 300 is no valid row's value, so 300 in the table means refused. Hex is limited by
// value, not digit count: $000000001 gives 1, $100000000 is refused, and $FFFFFFFF keeps its 32
// bits and reads as -1.
TEST(ParseIntDef, ReadsWholeTextsOnly) {
  const ParseCase cases[] = {
      {"45", 45},
      {" 45", 45},
      {"   12", 12},
      {"45 ", 300},
      {"12\n", 300},
      {"\t12", 300},
      {"\n12", 300},
      {"", 300},
      {"   ", 300},
      {"abc", 300},
      {"+12", 12},
      {"-5", -5},
      {"-", 300},
      {"+", 300},
      {"+-1", 300},
      {"0x10", 16},
      {"$1A", 26},
      {"x1A", 26},
      {"X1a", 26},
      {"0X1A", 26},
      {"0x", 300},
      {"$", 300},
      {"-$10", 300},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"$100000000", 300},
      {"$000000001", 1},
      {"2147483647", 2147483647},
      {"2147483648", 300},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 300},
      {"99999999999999999999", 300},
      {"007", 7},
      {std::string("12\0xyz", 6), 12},
      {std::string("\0"
                   "12",
                   3),
       300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIntDef(c.text, 300), c.expected) << "text: [" << c.text << "]";
  }
}

TEST(Trim, RemovesEveryControlByteAndBlankAtBothEnds) {
  std::string padding;
  // Appending byte by byte keeps the NUL, which a literal would end at.
  for (int b = 0; b <= 0x20; ++b) padding += static_cast<char>(b);
  EXPECT_EQ(Trim(padding + "a \t\x01 b" + padding), "a \t\x01 b");
  EXPECT_EQ(Trim(padding), "");
  // Where char is signed these letters are negative, so a signed comparison with the blank would
  // trim them.
  EXPECT_EQ(Trim("\xC0\xE1\xE2\x21"), "\xC0\xE1\xE2\x21");  // cp1251 letters and '!' stay
}

TEST(TextField, CutsToSizeLessOneAndStopsAtNul) {
  char field[255];
  SetField(field, std::string(300, 'a'));
  EXPECT_EQ(FieldText(field), std::string(254, 'a'));
  SetField(field, std::string("ab\0cd", 5));
  EXPECT_EQ(FieldText(field), "ab");
  // With no NUL in the array, only its size can end the read.
  char unterminated[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(FieldText(unterminated), "wxyz");
}

TEST(NumberText, SignedAndUnsignedViews) {
  EXPECT_EQ(UnsignedText(-1), "4294967295");
  EXPECT_EQ(SignedText(-1), "-1");
  EXPECT_EQ(UnsignedText(2147483647), "2147483647");
}

// The limit counts UTF-8 bytes: "Т" fills bytes 2 and 3 of "abТема", so a limit of 3 falls back to
// "ab" and 4 keeps the letter. The ellipsis comes on top of the limit.
TEST(Excerpt, CutsBetweenCharactersAndLeavesNothingATerminalActsOn) {
  const struct {
    std::string text;
    size_t longest;
    std::string expected;
  } cases[] = {
      {"Тема", 20, "Тема"},
      {"a\x1B[2Jb\tc\nd", 20, "a?[2Jb?c?d"},          // C0
      {"a\x7F-b", 20, "a?-b"},                        // DEL
      {"a\xC2\x9BJb\xC2\x80\xC2\x9F", 20, "a?Jb??"},  // C1, CSI among them
      {"\xC2\xA0\xC2\xBB", 20, "\xC2\xA0\xC2\xBB"},   // U+00A0, U+00BB stay
      {"abТема", 3, "ab…"},                           // cut inside "Т"
      {"abТема", 4, "abТ…"},
      {"ab\xC2\x9Bxy", 3, "ab…"},  // the cut drops half a CSI
      {"abcdef", 6, "abcdef"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Excerpt(c.text, c.longest), c.expected) << c.text;
}

TEST(TakesFormForOne, OnesButNotElevens) {
  for (const long long n : {1, 21, 101, 1001, 2021}) EXPECT_TRUE(TakesFormForOne(n)) << n;
  for (const long long n : {0, 2, 5, 11, 12, 111, 211, 1011}) EXPECT_FALSE(TakesFormForOne(n)) << n;
}

TEST(HtmlEscape, LeavesNoMarkupAndKeepsTheText) {
  EXPECT_EQ(HtmlEscape("<script>x='1' & \"2\"</script> Тема"),
            "&lt;script&gt;x=&#39;1&#39; &amp; &quot;2&quot;&lt;/script&gt; Тема");
  EXPECT_EQ(HtmlEscape(""), "");
}
