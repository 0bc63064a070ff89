// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's commands racing the listener, through the real window: a
// post deleted while its request is in flight is never touched again, and
// adding, deleting and saving the settings while the listener polls leave the
// list, the table and the file consistent. ThreadSanitizer runs these.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "app/value_list_editor.h"
#include "support/fake_checker.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

using namespace std::chrono_literals;

// The post number in a notice: its title is "[n]".
int32_t NoticePost(const std::string& message) {
  const size_t at = message.find("\"[");
  return at == std::string::npos ? -1 : std::atoi(message.c_str() + at + 2);
}

TEST(Races, DeletingAPostWhileItsRequestIsInFlightNeverTouchesItAgain) {
  constexpr int kPosts = 2000;
  constexpr int kDeletions = 1000;  // the pass visits every other post after each deletion
  TempCurrentDir dir;
  // Every count answered with 100000 plus the post number, each held until the
  // test lets it go, so that the test knows which post is in flight.
  FakeChecker checker;
  checker.HoldEvery(FakeChecker::kCount);
  WriteSetupFile(TestSetup(checker.CheckerUrl(), 0));
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= kPosts; ++id) {
    ids.push_back(id);
    checker.SetCount(id, std::to_string(100000 + id));
  }
  WriteBytes("posts.dat", PostsImage(ids));
  std::vector<std::string> notices;
  CListenerThread::SetNoticeSinkForTest(
      [&](const std::string&, const std::string& message, bool) { notices.push_back(message); });

  std::set<int32_t> deleted;
  {
    Program program;  // its listener begins its first pass at once
    // The records by post number; a row is found through its record.
    std::map<int32_t, const SPostInfo*> records;
    for (const SPostInfo* post : program->post_list) records[post->post_id] = post;
    ASSERT_EQ(records.size(), static_cast<size_t>(kPosts));
    ASSERT_EQ(program.Rows(), kPosts);
    for (int i = 0; i < kDeletions; ++i) {
      // Serves the listener's hand-overs meanwhile.
      int id = 0;
      ServeUntil([&] { return (id = checker.HeldPost().value_or(0)) != 0; });
      ASSERT_NE(id, 0) << "no request in flight after " << i << " deletions";
      ASSERT_EQ(deleted.count(id), 0u) << "a deleted post was asked for";
      program.Delete(RowOf(*program.ui().ListView1, *records.at(id)));
      deleted.insert(id);
      checker.LetOneGo();
    }
    checker.ReleaseAll();
    EXPECT_EQ(program->post_list.size(), static_cast<size_t>(kPosts - kDeletions));
    EXPECT_EQ(program.Rows(), kPosts - kDeletions);
    program.Exit();
  }
  CListenerThread::SetNoticeSinkForTest(nullptr);

  for (const std::string& notice : notices) {
    EXPECT_EQ(deleted.count(NoticePost(notice)), 0u) << "a deleted post was handed over";
  }
  // The posts left were written only with their own answers.
  ForumData saved;
  ASSERT_EQ(LoadPosts(saved), kFileOk);
  EXPECT_EQ(saved.post_list.size(), static_cast<size_t>(kPosts - kDeletions));
  for (const SPostInfo* post : saved.post_list) {
    EXPECT_EQ(deleted.count(post->post_id), 0u);
    EXPECT_TRUE(post->replies == 0 || post->replies == 100000 + post->post_id)
        << post->post_id << ": " << post->replies;
  }
}

TEST(Races, AddingDeletingAndSavingSettingsWhileTheListenerPolls) {
  TempCurrentDir dir;
  FakeChecker checker;
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 100; ++id) {
    ids.push_back(id);
    checker.SetPost(id, "[" + std::to_string(id) + "]", "1");
  }
  WriteSetupFile(TestSetup(checker.CheckerUrl(), 0));
  WriteBytes("posts.dat", PostsImage(ids));
  HintWnd = new THintWnd();
  std::vector<int32_t> before_exit;
  {
    Program program;
    program->Http = std::make_unique<HttpClient>(kTestLimits);
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
      const int32_t id = 1000 + round;
      checker.SetPost(id, "[" + std::to_string(id) + "]", "1");
      program.Add(id);
      ASSERT_TRUE(program.messages.isEmpty()) << program.messages.join("; ").toStdString();
      // Growing counts keep the listener handing changes over.
      checker.SetCount(1 + round % 100, std::to_string(round + 2));
      program.ui().ValueListEditor1->SetValue(kExtraVarsRow,
                                              QStringLiteral("act=ST&round=%1").arg(round));
      program.ui().ValueListEditor1->SetValue(kIntervalRow, QStringLiteral("0"));
      program->BitBtn3Click();
      program.Delete(static_cast<int>(random() % program.Rows()));
      ServeUntil([] { return false; }, 5ms);
    }
    // Every record still has its own row, in list order.
    ASSERT_EQ(program.Rows(), static_cast<int>(program->post_list.size()));
    int row = 0;
    for (const SPostInfo* post : program->post_list) {
      EXPECT_EQ(RowOf(*program.ui().ListView1, *post), row);
      EXPECT_EQ(RecordAt(*program.ui().ListView1, row++), post);
      before_exit.push_back(post->post_id);
    }
    program.Exit();
  }
  delete HintWnd;
  HintWnd = nullptr;

  ForumData saved;
  ASSERT_EQ(LoadPosts(saved), kFileOk);
  std::vector<int32_t> saved_ids;
  for (const SPostInfo* post : saved.post_list) saved_ids.push_back(post->post_id);
  EXPECT_EQ(saved_ids, before_exit);
}

}  // namespace
}  // namespace faults
