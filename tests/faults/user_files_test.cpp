// SPDX-License-Identifier: GPL-3.0-or-later
// What a save does to the files as the user set them up: a link stays a link,
// the owner, group and mode stay, a read-only file stays read-only whoever runs
// the program, and nothing that is not a regular file is opened or waited for.
// The saves run in a process of their own, as an unprivileged user where
// permissions matter, on a private tmpfs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <QThread>
#include <functional>
#include <utility>

#include "disk_faults.h"
#include "fault_server.h"
#include "running_program.h"
#include "support/folder.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

using namespace std::chrono_literals;

// The unprivileged user the saves run as: its own group, one more group it is
// in, and a group it is not in.
constexpr uid_t kUser = 4242;
constexpr gid_t kUsersGroup = 4242;
constexpr gid_t kUsersOtherGroup = 4243;
constexpr gid_t kNotUsersGroup = 4244;
const char kAsUser[] = "4242:4242:4243";

using Watched = std::vector<std::pair<int32_t, int32_t>>;  // post_id, replies

// What posts.dat holds before (posts 1 and 2 with one reply each) and after a
// run of fault_file_ops' "posts" (every count 9, post 9 added).
const std::string kOldPosts = PostsImage({1, 2}, 1);
const Watched kNewPosts = {{1, 9}, {2, 9}, {9, 9}};

// A file of the test's, given to `uid`:`gid` with `mode`.
void Put(const std::string& path, const std::string& bytes, uid_t uid, gid_t gid, mode_t mode) {
  WriteBytes(path, bytes);
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void PutUsers(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
  Put(path, bytes, kUser, kUsersGroup, mode);
}

void ExpectOwner(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  const struct stat st = Lstat(path);
  EXPECT_EQ(st.st_uid, uid) << path;
  EXPECT_EQ(st.st_gid, gid) << path;
  EXPECT_EQ(st.st_mode & 07777, mode) << path;
}

enum class Who { kTheUser, kRoot };

struct SaveRun {
  Who who;
  const char* op;  // "posts" or "setup"
  int load, save;  // its result codes
};

struct Row {
  const char* name;
  std::function<void()> prepare;  // in the folder (owned by the user), as root
  std::vector<SaveRun> runs;
  std::function<void()> check;
  const char* size = "1m";
  bool no_hard_links = false;
  bool in_removed_folder = false;
};

TEST(UserFiles, SavesKeepWhatTheUserSetUpAroundTheFiles) {
  ino_t inode = 0;  // of the file before the runs, where a row needs it
  const auto keep_inode = [&inode](const std::string& path) { inode = Lstat(path).st_ino; };
  const Row rows[] = {
      {"symlink_to_a_file_elsewhere",
       [&] {
         ASSERT_EQ(::mkdir("other", 0700), 0);
         ASSERT_EQ(::chown("other", kUser, kUsersGroup), 0);
         PutUsers("other/list.dat", kOldPosts);
         ASSERT_EQ(::symlink("other/list.dat", "posts.dat"), 0);
         ASSERT_EQ(::lchown("posts.dat", kUser, kUsersGroup), 0);
         keep_inode("other/list.dat");
       },
       {{Who::kTheUser, "posts", kFileOk, kFileOk}},
       [&] {
         std::error_code error;
         EXPECT_EQ(std::filesystem::read_symlink("posts.dat", error), "other/list.dat");
         EXPECT_EQ(PostsOnDisk("other/list.dat"), kNewPosts);
         EXPECT_NE(Lstat("other/list.dat").st_ino, inode) << "replaced atomically";
         EXPECT_TRUE(OtherFiles({"posts.dat", "other"}).empty());
         EXPECT_EQ(std::filesystem::directory_iterator("other")->path().filename(), "list.dat");
       }},
      {"symlink_of_the_user_to_a_file_of_root_saved_by_root",
       [&] {
         ASSERT_EQ(::mkdir("other", 0755), 0);
         Put("other/system.dat", kOldPosts, 0, 0, 0644);
         ASSERT_EQ(::symlink("other/system.dat", "posts.dat"), 0);
         ASSERT_EQ(::lchown("posts.dat", kUser, kUsersGroup), 0);
       },
       {{Who::kRoot, "posts", kFileOk, kFileNoAccess}},
       [] { EXPECT_EQ(ReadBytes("other/system.dat"), kOldPosts); }},
      {"second_hard_link",
       [&] {
         PutUsers("posts.dat", kOldPosts);
         ASSERT_EQ(::link("posts.dat", "second.dat"), 0);
         keep_inode("posts.dat");
       },
       {{Who::kTheUser, "posts", kFileOk, kFileOk}},
       [&] {
         EXPECT_EQ(Lstat("posts.dat").st_ino, inode) << "written in place";
         EXPECT_EQ(Lstat("second.dat").st_ino, inode);
         EXPECT_EQ(PostsOnDisk("second.dat"), kNewPosts);
         EXPECT_TRUE(OtherFiles({"posts.dat", "second.dat"}).empty());
       }},
      {"root_run_then_user_run",
       [] { Put("posts.dat", kOldPosts, kUser, kUsersOtherGroup, 0640); },
       {{Who::kRoot, "posts", kFileOk, kFileOk}, {Who::kTheUser, "posts", kFileOk, kFileOk}},
       [] {
         ExpectOwner("posts.dat", kUser, kUsersOtherGroup, 0640);
         EXPECT_EQ(PostsOnDisk("posts.dat"), kNewPosts);
       }},
      {"group_the_user_is_in",
       [&] {
         Put("posts.dat", kOldPosts, kUser, kUsersOtherGroup, 0640);
         keep_inode("posts.dat");
       },
       {{Who::kTheUser, "posts", kFileOk, kFileOk}},
       [&] {
         ExpectOwner("posts.dat", kUser, kUsersOtherGroup, 0640);
         EXPECT_NE(Lstat("posts.dat").st_ino, inode) << "replaced atomically";
       }},
      {"group_the_user_is_not_in",
       [&] {
         Put("posts.dat", kOldPosts, kUser, kNotUsersGroup, 0660);
         keep_inode("posts.dat");
       },
       {{Who::kTheUser, "posts", kFileOk, kFileOk}},
       [&] {
         ExpectOwner("posts.dat", kUser, kNotUsersGroup, 0660);
         EXPECT_EQ(Lstat("posts.dat").st_ino, inode) << "written in place";
         EXPECT_EQ(PostsOnDisk("posts.dat"), kNewPosts);
       }},
      {"folder_not_writable_files_writable",
       [&] {
         PutUsers("posts.dat", kOldPosts);
         PutUsers("setup.dat", std::string(kSetupRecordSize - 1, 's'));
         ASSERT_EQ(::chmod(".", 0555), 0);
         keep_inode("posts.dat");
       },
       {{Who::kTheUser, "posts", kFileOk, kFileOk},
        {Who::kTheUser, "setup", kFileBadSize, kFileOk}},
       [&] {
         EXPECT_EQ(PostsOnDisk("posts.dat"), kNewPosts);
         EXPECT_EQ(Lstat("posts.dat").st_ino, inode) << "written in place";
         EXPECT_EQ(FileSize("setup.dat"), kSetupRecordSize);
         EXPECT_TRUE(OtherFiles({"posts.dat", "setup.dat"}).empty())
             << "no temporary file, and no room for a backup of setup.dat";
       }},
      {"folder_not_writable_disk_full",
       [&] {
         PutUsers("posts.dat", PostsImage({1, 2, 3, 4, 5, 6, 7}, 1));  // 3738 bytes: one page
         ASSERT_TRUE(TmpfsCurrentDir::FillCurrentDir());
         ASSERT_EQ(::chmod(".", 0555), 0);
       },
       {{Who::kTheUser, "posts", kFileOk, kFileNoAccess}},
       [] {
         EXPECT_EQ(ReadBytes("posts.dat"), PostsImage({1, 2, 3, 4, 5, 6, 7}, 1));
       },
       "64k"},
      {"posts_read_only",
       [] { PutUsers("posts.dat", kOldPosts, 0444); },
       {{Who::kTheUser, "posts", kFileOk, kFileNoAccess},
        {Who::kRoot, "posts", kFileOk, kFileNoAccess}},
       [] {
         EXPECT_EQ(ReadBytes("posts.dat"), kOldPosts);
         ExpectOwner("posts.dat", kUser, kUsersGroup, 0444);
       }},
      {"setup_read_only_and_of_the_wrong_size",
       [] { PutUsers("setup.dat", std::string(kSetupRecordSize - 1, 's'), 0444); },
       {{Who::kTheUser, "setup", kFileBadSize, kFileNoAccess},
        {Who::kRoot, "setup", kFileBadSize, kFileNoAccess}},
       [] {
         EXPECT_EQ(ReadBytes("setup.dat"), std::string(kSetupRecordSize - 1, 's'));
         ExpectOwner("setup.dat", kUser, kUsersGroup, 0444);
         EXPECT_TRUE(OtherFiles({"setup.dat"}).empty());
       }},
      {"setup_of_the_wrong_size_kept_as_backup",
       [] { PutUsers("setup.dat", std::string(kSetupRecordSize + 1, 's')); },
       {{Who::kTheUser, "setup", kFileBadSize, kFileOk}},
       [] {
         EXPECT_EQ(FileSize("setup.dat"), kSetupRecordSize);
         const std::vector<std::string> backups = Backups("setup.dat");
         ASSERT_EQ(backups.size(), 1u);
         EXPECT_EQ(ReadBytes(backups[0]), std::string(kSetupRecordSize + 1, 's'));
         ExpectOwner(backups[0], kUser, kUsersGroup, 0600);
       }},
      {"no_hard_links_after_a_posts_file_that_did_not_load",
       [&] {
         PutUsers("posts.dat", kOldPosts + "tail");
         keep_inode("posts.dat");
       },
       {{Who::kTheUser, "posts", kFileBadSize, kFileOk}},
       [&] {
         EXPECT_EQ(PostsOnDisk("posts.dat"), (Watched{{9, 9}}));
         const std::vector<std::string> backups = Backups("posts.dat");
         ASSERT_EQ(backups.size(), 1u);
         EXPECT_EQ(ReadBytes(backups[0]), kOldPosts + "tail");
         EXPECT_NE(Lstat(backups[0]).st_ino, inode) << "a copy, not a link";
         EXPECT_TRUE(OtherFiles({"posts.dat", backups[0]}).empty());
       },
       "1m",
       true},
      {"working_folder_removed",
       [] {},
       {{Who::kRoot, "posts", kFileNoAccess, kFileNoAccess},
        {Who::kRoot, "setup", kFileNoAccess, kFileNoAccess}},
       [] { EXPECT_TRUE(OtherFiles({}).empty()) << "nothing written at the root"; },
       "1m",
       false,
       true},
      {"fifo_named_posts_dat",
       [] { ASSERT_EQ(::mkfifo("posts.dat", 0666), 0); },
       {{Who::kTheUser, "posts", kFileNoAccess, kFileNoAccess}},
       [] { EXPECT_TRUE(S_ISFIFO(Lstat("posts.dat").st_mode)); }},
      {"fifo_named_setup_dat",
       [] { ASSERT_EQ(::mkfifo("setup.dat", 0666), 0); },
       {{Who::kTheUser, "setup", kFileNoAccess, kFileNoAccess}},
       [] { EXPECT_TRUE(S_ISFIFO(Lstat("setup.dat").st_mode)); }},
      {"fifos_named_like_temporary_files",
       [] {
         PutUsers("posts.dat", kOldPosts);
         ASSERT_EQ(::mkfifo(".posts.dat.tmp-abc123", 0666), 0);
         ASSERT_EQ(::mkfifo(".setup.dat.tmp-abc123", 0666), 0);
       },
       {{Who::kTheUser, "posts", kFileOk, kFileOk},
        {Who::kTheUser, "setup", kFileNoAccess, kFileOk}},
       [] {
         EXPECT_EQ(PostsOnDisk("posts.dat"), kNewPosts);
         EXPECT_EQ(FileSize("setup.dat"), kSetupRecordSize);
         EXPECT_TRUE(S_ISFIFO(Lstat(".posts.dat.tmp-abc123").st_mode));
         EXPECT_TRUE(S_ISFIFO(Lstat(".setup.dat.tmp-abc123").st_mode));
       }},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TmpfsCurrentDir fs(row.size);
    REQUIRE_TMPFS(fs);
    ASSERT_EQ(::chown(".", kUser, kUsersGroup), 0);
    ASSERT_EQ(::chmod(".", 0755), 0);
    row.prepare();
    for (const SaveRun& run : row.runs) {
      QStringList args;
      if (row.in_removed_folder) args << "--in-removed-folder" << QString::fromStdString(fs.path());
      if (row.no_hard_links) args << "--no-hard-links";
      if (run.who == Who::kTheUser) args << "--as" << kAsUser;
      args << run.op;
      EXPECT_EQ(RunFileOps(args), OpsLine(run.op, run.load, run.save))
          << (run.who == Who::kTheUser ? "as the user" : "as root");
    }
    row.check();
  }
}

// A folder that is the current directory and then removed, as when the user
// deletes the working folder while the program runs.
class RemovedCurrentDir {
 public:
  RemovedCurrentDir() {
    std::filesystem::current_path(dir_.path());
    std::filesystem::create_directory("gone");
    std::filesystem::current_path("gone");
    std::filesystem::remove(dir_ / "gone");
  }
  ~RemovedCurrentDir() { std::filesystem::current_path(dir_.path()); }

 private:
  TempCurrentDir dir_;
};

// Settings that can be neither read nor replaced end the start-up with the disk
// error, and the file stays as it was.
TEST(UserFiles, SettingsThatCanBeNeitherReadNorReplacedShowTheDiskError) {
  {
    SCOPED_TRACE("setup.dat read-only and of the wrong size");
    TempCurrentDir dir;
    WriteBytes("setup.dat", std::string(kSetupRecordSize - 1, 's'));
    ASSERT_EQ(::chmod("setup.dat", 0444), 0);
    ExpectDiskErrorAtStartUp();
    EXPECT_EQ(ReadBytes("setup.dat"), std::string(kSetupRecordSize - 1, 's'));
  }
  {
    SCOPED_TRACE("setup.dat a FIFO");
    TempCurrentDir dir;
    ASSERT_EQ(::mkfifo("setup.dat", 0600), 0);
    ExpectDiskErrorAtStartUp();
    EXPECT_TRUE(S_ISFIFO(Lstat("setup.dat").st_mode));
  }
  {
    SCOPED_TRACE("working folder removed");
    {
      // First where a fault could write nothing but a private tmpfs.
      TmpfsCurrentDir fs("1m");
      REQUIRE_TMPFS(fs);
      ASSERT_EQ(RunFileOps({"--in-removed-folder", QString::fromStdString(fs.path()), "setup"}),
                OpsLine("setup", kFileNoAccess, kFileNoAccess));
      ASSERT_TRUE(OtherFiles({}).empty());
    }
    RemovedCurrentDir gone;
    ExpectDiskErrorAtStartUp();
  }
}

// The real program in a folder where a FIFO bears the name of one of its files
// or of a save's temporary file: it neither blocks at start nor at exit, and
// SIGTERM ends it in order. A program that blocked would outlive the guard.
TEST(UserFiles, FifosNeverHoldTheProgram) {
  const std::vector<std::string> cases[] = {{"posts.dat"},
                                            {".posts.dat.tmp-abc123", ".setup.dat.tmp-abc123"}};
  for (const auto& fifos : cases) {
    SCOPED_TRACE(fifos.front());
    TempCurrentDir dir;
    for (const auto& name : fifos) ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    auto program = StartProgram(dir.path(), ProgramEnvironment(dir / "run"), dir / "niteglaz.log");
    ASSERT_TRUE(program->Running()) << program->Log();
    // setup.dat is written just before posts.dat is read.
    EXPECT_TRUE(WaitFor([] { return std::filesystem::exists("setup.dat"); }, 10s))
        << program->Log();
    QThread::msleep(300);
    ::kill(static_cast<pid_t>(program->Pid()), SIGTERM);
    const std::optional<int> code = program->WaitExit(10s);
    EXPECT_TRUE(code) << "SIGTERM did not end it\n" << program->Log();
    if (!code) continue;
    EXPECT_EQ(*code, 0) << program->Log();
    for (const auto& name : fifos) EXPECT_TRUE(S_ISFIFO(Lstat(name).st_mode)) << name;
    if (fifos.front() != "posts.dat") {
      EXPECT_TRUE(std::filesystem::is_regular_file("posts.dat")) << "saved at exit";
    }
  }
}

}  // namespace
}  // namespace faults
