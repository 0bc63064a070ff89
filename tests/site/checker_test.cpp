// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/checker.h"

#include <gtest/gtest.h>

#include <cstring>

#include "answer_table.h"
#include "core/text.h"
#include "support/settings.h"

namespace {

TEST(CheckerUrl, DefaultsWithPost777) {
  SSetupInfo setup = DefaultSetup();
  const std::string script = "http://forum.example.org/forums/post_test.php";
  EXPECT_EQ(CheckerUrl(setup, 777, "name"), script + "?post_id=777&name");
  EXPECT_EQ(CheckerUrl(setup, 777, "how_many"), script + "?post_id=777&how_many");
  EXPECT_EQ(CheckerTitleUrl(setup, 777), script + "?post_id=777&name");
  EXPECT_EQ(CheckerCountUrl(setup, 777), script + "?post_id=777&how_many");
}

TEST(CheckerUrl, NegativeNumberInSignedDecimal) {
  SSetupInfo setup = DefaultSetup();
  EXPECT_EQ(CheckerCountUrl(setup, -5),
            "http://forum.example.org/forums/post_test.php?post_id=-5&how_many");
  EXPECT_EQ(CheckerCountUrl(setup, INT32_MIN),
            "http://forum.example.org/forums/post_test.php?post_id=-2147483648&how_many");
  EXPECT_EQ(CheckerCountUrl(setup, 0),
            "http://forum.example.org/forums/post_test.php?post_id=0&how_many");
}

TEST(CheckerUrl, UrlEndingInQuestionMarkGetsASecondOne) {
  SSetupInfo setup = DefaultSetup();
  SetField(setup.checker_url, "http://h/c.php?");
  EXPECT_EQ(CheckerCountUrl(setup, 1), "http://h/c.php??post_id=1&how_many");
}

TEST(CheckerUrl, NothingEscaped) {
  SSetupInfo setup = DefaultSetup();
  SetField(setup.checker_url, "http://h/a b.php?x=1&");
  SetField(setup.checker_post_var, "p&q=");
  SetField(setup.replies_key, "k=v \xEA\xEB");
  EXPECT_EQ(CheckerCountUrl(setup, 42), "http://h/a b.php?x=1&?p&q==42&k=v \xEA\xEB");
}

TEST(CheckerUrl, EmptySettings) {
  SSetupInfo setup;
  std::memset(&setup, 0, sizeof setup);
  EXPECT_EQ(CheckerUrl(setup, 3, ""), "?=3&");
}

TEST(CheckerUrl, KeyStopsAtNul) {
  SSetupInfo setup = DefaultSetup();
  EXPECT_EQ(CheckerUrl(setup, 1, std::string("ab\0cd", 5)),
            "http://forum.example.org/forums/post_test.php?post_id=1&ab");
}

class CountAnswers : public ::testing::TestWithParam<CountAnswerCase> {};

TEST_P(CountAnswers, BothReaders) {
  const CountAnswerCase& c = GetParam();
  EXPECT_EQ(ParseIntDef(c.body, 0), c.number);
  EXPECT_EQ(ReadAddCountAnswer(c.body), c.add);
  ListenerReading reading = ReadListenerCountAnswer(c.body, 0);
  EXPECT_EQ(reading.change, c.listener);
  if (reading.change != CountChange::kNone) {
    EXPECT_EQ(reading.replies, c.listener_store);
  }
}

INSTANTIATE_TEST_SUITE_P(CheckerAnswers, CountAnswers, ::testing::ValuesIn(CountAnswerTable()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(ReadListenerCountAnswer, ComparesSigned) {
  EXPECT_EQ(ReadListenerCountAnswer("5", 3).change, CountChange::kGrew);
  EXPECT_EQ(ReadListenerCountAnswer("5", 3).replies, 5);
  EXPECT_EQ(ReadListenerCountAnswer("5", 5).change, CountChange::kNone);
  EXPECT_EQ(ReadListenerCountAnswer("4", 5).change, CountChange::kNone);
  EXPECT_EQ(ReadListenerCountAnswer("-1", 0).change, CountChange::kNone);
  EXPECT_EQ(ReadListenerCountAnswer("-1", -2).change, CountChange::kGrew);
  EXPECT_EQ(ReadListenerCountAnswer("-1", -2).replies, -1);
  EXPECT_EQ(ReadListenerCountAnswer("7", 0).change, CountChange::kGrew);  // back from gone
  // 0 is gone whatever was stored, on every pass.
  EXPECT_EQ(ReadListenerCountAnswer("0", 0).change, CountChange::kGone);
  EXPECT_EQ(ReadListenerCountAnswer("0", -4).change, CountChange::kGone);
  EXPECT_EQ(ReadListenerCountAnswer("abc", 9).change, CountChange::kGone);
  EXPECT_EQ(ReadListenerCountAnswer("", 9).change, CountChange::kGone);
  // 0xFFFFFFFF reads as -1: smaller than 0.
  EXPECT_EQ(ReadListenerCountAnswer("$FFFFFFFF", 0).change, CountChange::kNone);
  EXPECT_EQ(ReadListenerCountAnswer("$80000000", INT32_MIN).change, CountChange::kNone);
}

TEST(ReadTitleAnswer, EmptyMeansNoSuchPost) {
  EXPECT_EQ(ReadTitleAnswer(""), std::nullopt);
}

TEST(ReadTitleAnswer, Trimmed) {
  EXPECT_EQ(ReadTitleAnswer("  \r\n\t\xCF\xF0\xE8\xE2\xE5\xF2 x \n"), "\xCF\xF0\xE8\xE2\xE5\xF2 x");
  EXPECT_EQ(ReadTitleAnswer("Title"), "Title");
}

TEST(ReadTitleAnswer, BlanksOnlyGiveAnEmptyTitle) {
  EXPECT_EQ(ReadTitleAnswer(" \r\n \t"), std::string());
  EXPECT_EQ(ReadTitleAnswer(std::string("\0\0 ", 3)), std::string());
}

TEST(ReadTitleAnswer, NulInsideEndsTheStoredTitle) {
  std::optional<std::string> title = ReadTitleAnswer(std::string("\0 ab\0cd \n", 9));
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*title, std::string("ab\0cd", 5));  // NULs at either end were trimmed
  char field[255];
  SetField(field, *title);
  EXPECT_EQ(FieldText(field), "ab");
}

TEST(ReadTitleAnswer, LongTitleIsCutWhenStored) {
  std::string answer(300, 'x');
  std::optional<std::string> title = ReadTitleAnswer(answer);
  ASSERT_TRUE(title.has_value());
  char field[255];
  SetField(field, *title);
  EXPECT_EQ(FieldText(field), std::string(254, 'x'));
}

}  // namespace
