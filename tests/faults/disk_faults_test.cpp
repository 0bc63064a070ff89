// SPDX-License-Identifier: GPL-3.0-or-later
// What the program does when its folder is read-only or full, or another
// process holds its files: it says so at start-up when it cannot keep its
// settings, goes on silently otherwise, and never leaves a file damaged.

#include "disk_faults.h"

#include <gtest/gtest.h>

#include "app/value_list_editor.h"
#include "fault_server.h"
#include "running_program.h"
#include "support/folder.h"
#include "support/hold_file.h"
#include "support/main_window.h"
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

// 10 000 posts, 0644, the list the faults below must never lose.
const std::vector<int32_t>& LongList() {
  static const std::vector<int32_t> ids = [] {
    std::vector<int32_t> list;
    for (int32_t id = 101; id <= 10100; ++id) list.push_back(id);
    return list;
  }();
  return ids;
}

std::vector<int32_t> Ids(const std::string& path) {
  std::vector<int32_t> ids;
  for (const auto& [id, replies] : PostsOnDisk(path)) ids.push_back(id);
  return ids;
}

// posts.dat held by another process while the program starts, twice in a row,
// a post added each time once the holder has gone: each start keeps a copy of
// the file it could not read under a name of its own, so the long list is
// still on disk after both; while the file is held, saves fail and leave it.
TEST(DiskFaults, PostsFileHeldAtStartIsKeptBeforeItIsReplaced) {
  TempCurrentDir dir;
  FaultServer server(Body("New"), Body("4"));
  WriteSetupFile(TestSetup(server.CheckerUrl(), 300));
  const std::string long_list = PostsImage(LongList());
  WriteBytes("posts.dat", long_list);
  ASSERT_EQ(::chmod("posts.dat", 0644), 0);
  for (int32_t added : {9, 10}) {
    SCOPED_TRACE("start with post " + std::to_string(added) + " added");
    auto holder = std::make_unique<FileHeldByOtherProcess>("posts.dat");
    ASSERT_TRUE(holder->held());
    Program program;
    EXPECT_TRUE(program.messages.isEmpty());
    EXPECT_EQ(program.Rows(), 0);
    EXPECT_NE(program.app().listener_thread, nullptr);
    EXPECT_EQ(program->posts_unread.why, FileTrouble::kHeld);
    ASSERT_EQ(Backups("posts.dat").size(), added == 9 ? 1u : 2u);
    // Where the user looks: the line beside the buttons and the tray hint.
    const QString said = QStringLiteral("posts.dat не прочитан (занят другой программой): ") +
                         QStringLiteral("сохранён как ") +
                         QString::fromStdString(Backups("posts.dat").back());
    const QLabel* status = FindControl<QLabel>(program.window(), "Label1");
    EXPECT_EQ(status->text(), said);
    EXPECT_TRUE(status->isVisibleTo(&program.window()));
    EXPECT_TRUE(program->TrayHint().split('\n').contains(said))
        << program->TrayHint().toStdString();
    program->Http = std::make_unique<HttpClient>(kTestLimits);
    if (added == 9) {
      program.Add(8);
      EXPECT_EQ(program.messages, QStringList{kDiskError}) << "the file is held: not saved";
      EXPECT_EQ(ReadBytes("posts.dat"), long_list);
    }
    holder.reset();
    program.Add(added);
    program.Exit();
  }
  EXPECT_EQ(Ids("posts.dat"), (std::vector<int32_t>{10}));
  const std::vector<std::string> backups = Backups("posts.dat");
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(ReadBytes(backups[0]), long_list) << "the long list is kept";
  EXPECT_EQ(Ids(backups[1]), (std::vector<int32_t>{8, 9}));
}

// The reads of posts.dat fail (EIO) at two starts in a row, a post added each
// time: no copy can be made of a file that cannot be read, so it is never
// replaced; the saves fail instead.
TEST(DiskFaults, PostsFileThatCannotBeReadIsNeverReplaced) {
  TempCurrentDir dir;
  const std::string long_list = PostsImage(LongList());
  WriteBytes("posts.dat", long_list);
  ASSERT_EQ(::chmod("posts.dat", 0644), 0);
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(RunFileOps({"--reads-fail", "posts"}), OpsLine("posts", kFileBadSize, kFileNoAccess));
  }
  EXPECT_EQ(ReadBytes("posts.dat"), long_list);
  EXPECT_TRUE(OtherFiles({"posts.dat"}).empty());
}

// A save in place (posts.dat has a second name) that fails after 2 MB of the
// write: the old contents go back, under both names. Where they cannot be
// written back either, the copy made before the write stays as a backup.
TEST(DiskFaults, AnInPlaceSaveThatFailsHalfWayIsUndone) {
  struct Fault {
    const char* name;
    const char* write_fails;
    bool put_back;
  };
  const Fault faults[] = {
      {"eio_once", "eio:2097152", true},
      {"enospc_once", "enospc:2097152", true},
      {"eio_for_good", "eio-always:2097152", false},
  };
  const std::string long_list = PostsImage(LongList(), 1);
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    TempCurrentDir dir;
    WriteBytes("posts.dat", long_list);
    ASSERT_EQ(::link("posts.dat", "second.dat"), 0);
    EXPECT_EQ(RunFileOps({"--write-fails", fault.write_fails, "posts"}),
              OpsLine("posts", kFileOk, kFileNoAccess));
    const std::vector<std::string> backups = Backups("posts.dat");
    if (fault.put_back) {
      EXPECT_EQ(ReadBytes("posts.dat"), long_list);
      EXPECT_EQ(ReadBytes("second.dat"), long_list);
      EXPECT_TRUE(OtherFiles({"posts.dat", "second.dat"}).empty()) << "no copy is left";
    } else {
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(ReadBytes(backups[0]), long_list);
    }
  }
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
