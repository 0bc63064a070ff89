// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "core/data_lock.h"
#include "core/text.h"
#include "listener/listener_thread_unit.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "site/topic_url.h"
#include "support/post_table.h"

namespace {

// Drives the listener's notification step by hand and checks its two results: the cells of the
// record's table row and the notice handed to a sink. A test adds a record, alters it through the
// returned pointer, and runs the step on its own thread, so the outcome can be read as soon as the
// call returns. The fixture's sink collects notices in a vector. Expected texts are built as
// cp1251 bytes and compared whole. The last test stands apart from the fixture and checks how
// seconds become wait steps.
struct Notice {
  std::string address;
  std::string message;
  bool clickable;
};

// A listener that is never started: the tests play the listener's part by
// setting current and changed, then run the notification step.
class NotifyChangeTest : public ::testing::Test {
 protected:
  // The expected address is built by TopicUrl from these same fields, so a notice's address can be
  // compared without spelling it out in a test.
  void SetUp() override {
    SetField(data_.SSetupInfo.forum_url, "http://forum.example.org/forums/index.php");
    SetField(data_.SSetupInfo.extra_vars, "act=ST");
    SetField(data_.SSetupInfo.topic_var, "t");
    SetField(data_.SSetupInfo.forum_var, "f");
    SetField(data_.SSetupInfo.start_var, "st");
    SetField(data_.SSetupInfo.session_var, "s");
    listener_ =
        std::make_unique<CListenerThread>(true, std::make_shared<platform::StopSignal>(), data_);
    CListenerThread::SetNoticeSinkForTest(
        [this](const std::string& address, const std::string& message, bool clickable) {
          notices_.push_back({address, message, clickable});
        });
  }
  // The sink is set on the class, not on one listener, and its lambda holds this fixture's
  // pointer. Left in place, it would outlive the fixture and write into a destroyed vector.
  void TearDown() override { CListenerThread::SetNoticeSinkForTest(nullptr); }

  // A record in the list, with a row or without.
  SPostInfo* AddPost(int32_t post_id, int32_t replies, const std::string& title, bool with_row) {
    SPostInfo* post = NewPostInfo();
    post->post_id = post_id;
    post->forum_id = 2;
    post->replies = replies;
    SetField(post->title, title);
    SetField(post->session, "abc");
    post->last_request = platform::EncodeDateTime(2024, 5, 6, 7, 8, 9);
    // The row is appended after the fields are filled, so it starts with the record's values: a
    // post added with 3 replies reads "3" before any notification.
    if (with_row) table_.AppendRow(post);
    // The list, the table and the caller share one record, so a test that sets a field on the
    // returned pointer changes what the listener sees.
    data_.post_list.push_back(post);
    return post;
  }

  // The changed flag, not a comparison with an earlier count, decides whether a notice goes out; a
  // test may leave replies alone and still get one.
  void Notify(SPostInfo* post, bool changed = true) {
    listener_->SetCurrentForTest(post, changed);
    listener_->NotifyChange();
  }

  // The count comes as text so that a test can state its exact form, such as "-1". The title must
  // be UTF-8 here, because the whole sentence is converted at once.
  static std::string NewReplyText(const std::string& title_utf8, const std::string& count) {
    return platform::Utf8ToCp1251("В сообщении \"" + title_utf8 + "\" появился новый (" + count +
                                  ") ответ. Чтобы просмотреть сообщение - левый клик на этом "
                                  "окне. Правый клик закроет это окно.");
  }
  static std::string GoneText(const std::string& title_utf8) {
    // The first letter is Latin C, byte 0x43; the Cyrillic letter that looks the same would be
    // 0xD1 in cp1251 and the comparison would fail.
    return "C" + platform::Utf8ToCp1251("ообщение \"" + title_utf8 +
                                        "\" удалено на сервере. Правый клик закроет это окно.");
  }

  // Looks the cell up by record, so it still finds the right row after rows have moved.
  QString Cell(const SPostInfo* post, int column) const { return CellText(table_, *post, column); }

  // Members are destroyed in reverse order, so the listener goes before the data it was given.
  ForumData data_;
  PostTable table_;
  std::unique_ptr<CListenerThread> listener_;
  std::vector<Notice> notices_;
};

TEST_F(NotifyChangeTest, CountGrewFrom3To5) {
  SPostInfo* post = AddPost(777, 3, platform::Utf8ToCp1251("Мой пост"), true);
  ASSERT_EQ(Cell(post, kRepliesColumn), "3");
  post->replies = 5;  // as the listener stores it
  post->last_request = platform::EncodeDateTime(2024, 5, 6, 7, 8, 9);
  Notify(post);
  EXPECT_EQ(Cell(post, kRepliesColumn), "5");
  EXPECT_EQ(Cell(post, kLastRequestColumn), "2024-05-06 07:08:09");
  // Cells the step must leave as they were when the row was made.
  const QStringList others = {"777", QString::fromUtf8("Мой пост"), "2", "abc"};
  const int columns[] = {kPostIdColumn, kTitleColumn, kForumColumn, kSessionColumn};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Cell(post, columns[i]), others[i]) << "column " << columns[i];
  ASSERT_EQ(notices_.size(), 1u);
  // The text carries the new total, 5, not the growth of 2.
  EXPECT_EQ(notices_[0].message, NewReplyText("Мой пост", "5"));
  EXPECT_EQ(notices_[0].address, TopicUrl(*post, data_.SSetupInfo));
  EXPECT_TRUE(notices_[0].clickable);
  // The record itself is not changed.
  EXPECT_EQ(post->replies, 5);
  EXPECT_EQ(post->last_request, platform::EncodeDateTime(2024, 5, 6, 7, 8, 9));
}

// The rows behind a deleted one move up; a change still reaches the record's
// own row, and the view is told which row that is.
TEST_F(NotifyChangeTest, AChangeAfterAnEarlierRowWasDeletedReachesItsOwnRow) {
  SPostInfo* first = AddPost(1, 1, "first", true);
  SPostInfo* second = AddPost(2, 1, "second", true);
  SPostInfo* third = AddPost(3, 1, "third", true);
  // Second moves from row 1 to 0 and third from 2 to 1; the removed record loses its link to a
  // row.
  table_.RemoveRow(0);
  EXPECT_EQ(first->list_item, nullptr);
  std::vector<int> repainted;
  QObject::connect(&table_, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     EXPECT_EQ(from.row(), to.row());
                     repainted.push_back(from.row());
                   });
  third->replies = 8;
  Notify(third);
  // One entry means one signal for the whole update, naming row 1, where third is now, and not its
  // former row 2.
  EXPECT_EQ(repainted, std::vector<int>{1});
  EXPECT_EQ(CellText(table_, 1, kRepliesColumn), "8");
  EXPECT_EQ(Cell(third, kRepliesColumn), "8");
  EXPECT_EQ(CellText(table_, 0, kTitleColumn), "second");
  EXPECT_EQ(Cell(second, kRepliesColumn), "1");
  EXPECT_EQ(table_.Record(1), third);
}

TEST_F(NotifyChangeTest, NewReplyTextBytes) {
  // The bytes are written out here, so this check does not lean on the Utf8ToCp1251 conversion
  // that builds the other expected texts.
  std::string text = NewReplyNoticeText("T", 5);
  // "В сообщении \"T\" появился новый (5) ответ." in cp1251.
  EXPECT_EQ(text.substr(0, 18), "\xC2 \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE8 \"T\" \xEF\xEE");
  EXPECT_NE(text.find("(5) \xEE\xF2\xE2\xE5\xF2."), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.back(), '.');
}

// A reply count of zero on the current record is what marks the post as deleted. Its notice has no
// address and cannot be clicked.
TEST_F(NotifyChangeTest, PostGone) {
  SPostInfo* post = AddPost(5, 0, "Topic", true);
  // Zero alone does not put the deleted mark in the cell; the row shows "0" until the notification
  // step runs.
  EXPECT_EQ(Cell(post, kRepliesColumn), "0") << "a row made with no replies";
  Notify(post);
  EXPECT_EQ(Cell(post, kRepliesColumn), QString::fromUtf8("<удалено>"));
  EXPECT_EQ(Cell(post, kLastRequestColumn), "2024-05-06 07:08:09");
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].message, GoneText("Topic"));
  EXPECT_EQ(notices_[0].address, "");
  EXPECT_FALSE(notices_[0].clickable);
}

TEST_F(NotifyChangeTest, GoneTextStartsWithLatinCAndIsOtherwiseCyrillic) {
  std::string text = GonePostNoticeText("");
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text[0], '\x43');
  EXPECT_EQ(text[1], '\xEE');  // Cyrillic "о"
  EXPECT_EQ(text.substr(0, 12), "C\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \"\"");
  int latin_letters = 0;
  // Each comparison adds 0 or 1. Cyrillic bytes in cp1251 lie above 0x7F and fall in neither
  // range, so only the leading C is counted.
  for (char c : text) latin_letters += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  EXPECT_EQ(latin_letters, 1);
  EXPECT_EQ(text, GoneText(""));
}

// The deleted mark does not stick: each run writes the cell from the current count, so 0 and then
// 7 gives the mark and then "7".
TEST_F(NotifyChangeTest, BackFromGone) {
  SPostInfo* post = AddPost(5, 0, "Topic", true);
  Notify(post);
  EXPECT_EQ(Cell(post, kRepliesColumn), QString::fromUtf8("<удалено>"));
  post->replies = 7;
  post->last_request = platform::EncodeDateTime(2024, 5, 6, 7, 9, 0);
  Notify(post);
  EXPECT_EQ(Cell(post, kRepliesColumn), "7");
  EXPECT_EQ(Cell(post, kLastRequestColumn), "2024-05-06 07:09:00");
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1].message, NewReplyText("Topic", "7"));
  EXPECT_TRUE(notices_[1].clickable);
}

TEST_F(NotifyChangeTest, NoRowStillShowsTheNotice) {
  SPostInfo* post = AddPost(9, 3, "No row", false);
  // Without a row there is no cell to update, yet the notice is still made from the record alone.
  Notify(post);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].message, NewReplyText("No row", "3"));
  post->replies = 0;
  Notify(post);
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1].message, GoneText("No row"));
}

TEST_F(NotifyChangeTest, EmptyTitleGivesTwoQuotes) {
  SPostInfo* post = AddPost(9, 3, "", true);
  Notify(post);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].message, NewReplyText("", "3"));
  EXPECT_NE(notices_[0].message.find("\"\""), std::string::npos);
}

// The same 32-bit value is read two ways: -1 is 4294967295 as unsigned. It also shows that a
// negative count gets the new-reply text, not the deleted one.
TEST_F(NotifyChangeTest, MinusOneIsUnsignedInTheCellAndSignedInTheText) {
  SPostInfo* post = AddPost(9, -1, "Neg", true);
  Notify(post);
  EXPECT_EQ(Cell(post, kRepliesColumn), "4294967295");
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].message, NewReplyText("Neg", "-1"));
}

TEST_F(NotifyChangeTest, TitleGoesInByteForByte) {
  // A "%" stays, format directives are not expanded, cp1251 bytes pass unchanged.
  const std::string title = "100% %s %d %n \xCF\xF0\xE8\xE2\xE5\xF2 \x98";
  SPostInfo* post = AddPost(9, 2, title, false);
  Notify(post);
  ASSERT_EQ(notices_.size(), 1u);
  // The title is already raw bytes, so NewReplyText, which converts from UTF-8, cannot build the
  // expectation. The text for an empty title is split between its two quotes and the title is put
  // in there.
  const std::string expected = NewReplyNoticeText("", 2);
  size_t quote = expected.find("\"\"");
  ASSERT_NE(quote, std::string::npos);
  EXPECT_EQ(notices_[0].message,
            expected.substr(0, quote + 1) + title + expected.substr(quote + 1));
  post->replies = 0;
  Notify(post);
  EXPECT_EQ(notices_[1].message, GonePostNoticeText(title));
  EXPECT_NE(notices_[1].message.find(title), std::string::npos);
}

TEST_F(NotifyChangeTest, FullWidthTitle) {
  SPostInfo* post = AddPost(9, 2, std::string(254, 'x'), false);
  Notify(post);
  ASSERT_EQ(notices_.size(), 1u);
  // The closing quote right after the last x shows that the title was not cut.
  EXPECT_NE(notices_[0].message.find("\"" + std::string(254, 'x') + "\""), std::string::npos);
}

TEST_F(NotifyChangeTest, NoCurrentDoesNothing) {
  // The changed flag is true here, so it is the null record alone that stops the step.
  Notify(nullptr);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(NotifyChangeTest, UnchangedUpdatesTheCellsOnly) {
  SPostInfo* post = AddPost(9, 3, "T", true);
  post->replies = 4;
  Notify(post, false);
  EXPECT_EQ(Cell(post, kRepliesColumn), "4");
  EXPECT_EQ(Cell(post, kLastRequestColumn), "2024-05-06 07:08:09");
  EXPECT_TRUE(notices_.empty());
}

TEST_F(NotifyChangeTest, WithoutASinkNothingIsShown) {
  CListenerThread::SetNoticeSinkForTest(nullptr);
  SPostInfo* post = AddPost(9, 3, "T", true);
  post->replies = 4;
  Notify(post);  // no notice window was wired: the notice is dropped, the cells still change
  EXPECT_EQ(Cell(post, kRepliesColumn), "4");
}

// What the window wires: each notice, with what a click on it means for the row.
TEST_F(NotifyChangeTest, NoticesGoToTheSinkTheWindowGaveWithTheirRowsWord) {
  // Removes the fixture's sink, leaving the one given to ShowNoticesThrough as the only one set.
  CListenerThread::SetNoticeSinkForTest(nullptr);
  std::vector<Notice> shown;
  std::vector<std::function<void()>> opened;
  listener_->ShowNoticesThrough([&](const std::string& address, const std::string& message,
                                    bool clickable, std::function<void()> on_open) {
    shown.push_back({address, message, clickable});
    opened.push_back(std::move(on_open));
  });
  SPostInfo* grown = AddPost(9, 3, "T", true);
  grown->replies = 4;
  Notify(grown);
  SPostInfo* gone = AddPost(10, 0, "G", true);
  Notify(gone);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].message, NewReplyText("T", "4"));
  EXPECT_TRUE(shown[0].clickable);
  EXPECT_EQ(shown[1].message, GoneText("G"));
  EXPECT_FALSE(shown[1].clickable);
  EXPECT_FALSE(opened[1]) << "a gone post's notice opens nothing";

  // Asserted, because calling an empty std::function throws.
  ASSERT_TRUE(opened[0]);
  // Two rows were notified but one counts as unread: the grown post's, since opening its notice
  // brings the count to 0.
  EXPECT_EQ(table_.UnreadCount(), 1);
  opened[0]();  // the notice clicked
  EXPECT_EQ(table_.UnreadCount(), 0);
}

// The step does not swallow what a sink throws; it reaches the caller of NotifyChange.
TEST_F(NotifyChangeTest, ExceptionOfTheNoticeComesOut) {
  CListenerThread::SetNoticeSinkForTest(
      [](const std::string&, const std::string&, bool) { throw std::runtime_error("boom"); });
  SPostInfo* post = AddPost(9, 4, "T", true);
  EXPECT_THROW(Notify(post), std::runtime_error);
}

// Zero and negative seconds still give one step. The upper limit matters from 536870912 on: four
// times that is 2147483648, one more than an int32 holds, while 536870911 gives 2147483644 and
// still fits.
TEST(ListenerWaitSteps, FourStepsASecondAtLeastOneAtMostInt32Max) {
  EXPECT_EQ(ListenerWaitSteps(0), 1);
  EXPECT_EQ(ListenerWaitSteps(-1), 1);
  EXPECT_EQ(ListenerWaitSteps(INT32_MIN), 1);
  EXPECT_EQ(ListenerWaitSteps(1), 4);
  EXPECT_EQ(ListenerWaitSteps(300), 1200);
  EXPECT_EQ(ListenerWaitSteps(536870911), 2147483644);
  EXPECT_EQ(ListenerWaitSteps(536870912), INT32_MAX);
  EXPECT_EQ(ListenerWaitSteps(INT32_MAX), INT32_MAX);
}

}  // namespace
