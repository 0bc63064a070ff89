// SPDX-License-Identifier: GPL-3.0-or-later
// What the program does when its folder is read-only or full, or another
// process holds its files: it says so at start-up when it cannot keep its
// settings, goes on silently otherwise, and never leaves a file damaged.

#include "disk_faults.h"

#include <gtest/gtest.h>

#include "app/value_list_editor.h"
#include "fault_server.h"
#include "support/folder.h"
#include "support/hold_file.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

const std::string kOldPosts = PostsImage({1, 2});

TEST(DiskFaults, ReadOnlyFolderAtFirstStartShowsTheDiskError) {
  TmpfsCurrentDir fs("1m");
  REQUIRE_TMPFS(fs);
  ASSERT_TRUE(fs.MakeReadOnly());
  ExpectDiskErrorAtStartUp();
  EXPECT_TRUE(OtherFiles({}).empty());
}

TEST(DiskFaults, ReadOnlyFolderKeepsTheOldFilesWhenSaving) {
  TmpfsCurrentDir fs("1m");
  REQUIRE_TMPFS(fs);
  WriteBytes("posts.dat", kOldPosts);
  WriteSetupFile(TestSetup(ClosedPortCheckerUrl(), 45));
  const std::string old_setup = ReadBytes("setup.dat");
  ASSERT_TRUE(fs.MakeReadOnly());

  ForumData data;
  ASSERT_EQ(LoadPosts(data), kFileOk);
  data.post_list.push_back(MakePost(3));
  EXPECT_EQ(SavePosts(data), kFileNoAccess);
  EXPECT_EQ(ReadBytes("posts.dat"), kOldPosts);
  EXPECT_EQ(data.post_list.size(), 3u) << "the list in memory is kept";

  struct Grid : SetupGrid {
    std::string RowValue(int row) const override { return row == kIntervalRow ? "60" : "v"; }
    void SetRowValue(int, const std::string&) override {}
  } grid;
  EXPECT_EQ(SaveSetup(data, grid), kFileNoAccess);
  EXPECT_EQ(data.SSetupInfo.interval_sec, 60) << "in force all the same";
  EXPECT_EQ(ReadBytes("setup.dat"), old_setup);
  EXPECT_TRUE(OtherFiles({"posts.dat", "setup.dat"}).empty());
}

// Readable files in a read-only folder: the program runs; every save fails and
// leaves the files as they were. The saves that follow the user's own changes
// say so; the one at exit does not.
TEST(DiskFaults, ReadOnlyFolderWithReadableFilesRunsAndSaysWhatItCannotSave) {
  TmpfsCurrentDir fs("1m");
  REQUIRE_TMPFS(fs);
  FaultServer server(Body("New"), Body("3"));
  WriteBytes("posts.dat", kOldPosts);
  WriteSetupFile(TestSetup(server.CheckerUrl(), 300));
  const std::string old_setup = ReadBytes("setup.dat");
  ASSERT_TRUE(fs.MakeReadOnly());

  Program program;
  EXPECT_TRUE(program.messages.isEmpty());
  EXPECT_NE(program.app().listener_thread, nullptr);
  program->Http = std::make_unique<HttpClient>(kTestLimits);
  program.Add(9);
  EXPECT_EQ(program.messages, QStringList{kDiskError});
  EXPECT_EQ(program.Rows(), 3) << "the post is watched and shown";
  program.ui().ValueListEditor1->SetValue(kTitleKeyRow, "title2");
  program->BitBtn3Click();
  EXPECT_EQ(FieldText(program->SSetupInfo.title_key), "title2") << "in force all the same";
  program.Delete(0);
  EXPECT_EQ(program.messages, QStringList(3, kDiskError)) << "add, settings, delete";
  EXPECT_EQ(program->post_list.size(), 2u);
  program.Exit();
  EXPECT_EQ(ReadBytes("posts.dat"), kOldPosts);
  EXPECT_EQ(ReadBytes("setup.dat"), old_setup);
  EXPECT_EQ(program.messages.size(), 3) << "the exit's failed save is not reported";
}

TEST(DiskFaults, FullDiskAtFirstStartShowsTheDiskError) {
  TmpfsCurrentDir fs("64k");
  REQUIRE_TMPFS(fs);
  ASSERT_TRUE(fs.Fill());
  ExpectDiskErrorAtStartUp();
  EXPECT_TRUE(OtherFiles({"filler"}).empty()) << "no temporary file is left behind";
}

TEST(DiskFaults, FullDiskKeepsTheOldFilesAndLosesNothingOnceThereIsRoomAgain) {
  TmpfsCurrentDir fs("64k");
  REQUIRE_TMPFS(fs);
  FaultServer server(Body("New"), Body("4"));
  WriteBytes("posts.dat", kOldPosts);
  WriteSetupFile(TestSetup(server.CheckerUrl(), 300));
  const std::string old_setup = ReadBytes("setup.dat");
  ASSERT_TRUE(fs.Fill());

  // Straight through the file operations: a list far larger than the room left.
  {
    ForumData data;
    ASSERT_EQ(LoadPosts(data), kFileOk);
    for (int32_t id = 10; id < 70; ++id) data.post_list.push_back(MakePost(id));
    EXPECT_EQ(SavePosts(data), kFileNoAccess);
    EXPECT_EQ(ReadBytes("posts.dat"), kOldPosts);
  }

  Program program;
  EXPECT_TRUE(program.messages.isEmpty());
  program->Http = std::make_unique<HttpClient>(kTestLimits);
  program.Add(9);
  EXPECT_EQ(program.messages, QStringList{kDiskError}) << "a failed save after an add is said";
  EXPECT_EQ(program.Rows(), 3);
  EXPECT_EQ(ReadBytes("posts.dat"), kOldPosts);
  program.ui().ValueListEditor1->SetValue(kTitleKeyRow, "title2");
  program->BitBtn3Click();
  EXPECT_EQ(program.messages, QStringList(2, kDiskError));
  EXPECT_EQ(ReadBytes("setup.dat"), old_setup);
  EXPECT_TRUE(OtherFiles({"posts.dat", "setup.dat", "filler"}).empty())
      << "no temporary file is left behind";

  // Room again before the exit: the exit's save writes every post.
  fs.RemoveFiller();
  program.Exit();
  ForumData saved;
  ASSERT_EQ(LoadPosts(saved), kFileOk);
  std::vector<int32_t> ids;
  for (const SPostInfo* post : saved.post_list) ids.push_back(post->post_id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 9}));
}

// posts.dat held by another process: the program starts with an empty table,
// its saves fail while the file is held, and the first save after that keeps
// the file it could not read as posts.dat.bak.
TEST(DiskFaults, PostsFileHeldByAnotherProcessIsNeitherReadNorLost) {
  TempCurrentDir dir;
  FaultServer server(Body("New"), Body("4"));
  WriteSetupFile(TestSetup(server.CheckerUrl(), 300));
  WriteBytes("posts.dat", kOldPosts);
  auto holder = std::make_unique<FileHeldByOtherProcess>("posts.dat");
  ASSERT_TRUE(holder->held());

  Program program;
  EXPECT_TRUE(program.messages.isEmpty());
  EXPECT_EQ(program.Rows(), 0);
  EXPECT_NE(program.app().listener_thread, nullptr);
  program->Http = std::make_unique<HttpClient>(kTestLimits);
  program.Add(9);
  EXPECT_EQ(program.messages, QStringList{kDiskError}) << "the file is held: not saved";
  ASSERT_EQ(program.Rows(), 1);
  EXPECT_EQ(ReadBytes("posts.dat"), kOldPosts);

  holder.reset();
  program.Exit();
  EXPECT_EQ(ReadBytes("posts.dat.bak"), kOldPosts);
  ForumData saved;
  ASSERT_EQ(LoadPosts(saved), kFileOk);
  ASSERT_EQ(saved.post_list.size(), 1u);
  EXPECT_EQ(saved.post_list.front()->post_id, 9);
}

TEST(DiskFaults, SetupFileHeldByAnotherProcessShowsTheDiskError) {
  TempCurrentDir dir;
  WriteSetupFile(TestSetup(ClosedPortCheckerUrl(), 300));
  const std::string old_setup = ReadBytes("setup.dat");
  FileHeldByOtherProcess holder("setup.dat");
  ASSERT_TRUE(holder.held());
  ExpectDiskErrorAtStartUp();
  EXPECT_EQ(ReadBytes("setup.dat"), old_setup);
}

}  // namespace
}  // namespace faults
