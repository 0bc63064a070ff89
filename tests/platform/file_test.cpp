// SPDX-License-Identifier: GPL-3.0-or-later
// The file layer: which way a save goes (a rename or in place), what it keeps
// of the old file, and what it refuses to open.

#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>

#include "support/file_bytes.h"
#include "support/folder.h"
#include "support/temp_dir.h"

namespace {

bool Save(const std::string& path, const std::string& bytes) {
  platform::AtomicFileWriter writer;
  return writer.Create(path) && writer.Write(bytes.data(), bytes.size()) && writer.Commit();
}

// Temporary files of saves anywhere under the current directory.
std::vector<std::string> LeftoverTemps() {
  std::vector<std::string> temps;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
      temps.push_back(entry.path().string());
    }
  }
  return temps;
}

TEST(FileWriter, ReplacesByRenameOrInPlaceAndKeepsWhatIsAroundTheFile) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* data_file;  // where the saved bytes land
    bool in_place;          // the data file keeps its inode
    mode_t mode;
  };
  const Case cases[] = {
      {"new_file", [] {}, "posts.dat", false, 0600},
      {"mode_0640_kept",
       [] {
         WriteBytes("posts.dat", "old contents");
         ::chmod("posts.dat", 0640);
       },
       "posts.dat", false, 0640},
      {"second_hard_link_shortened_in_place",
       [] {
         WriteBytes("posts.dat", "old contents, longer than the new ones");
         ASSERT_EQ(::link("posts.dat", "other.dat"), 0);
       },
       "other.dat", true, 0644},
      {"chain_of_relative_links_into_a_subfolder",
       [] {
         std::filesystem::create_directory("sub");
         WriteBytes("sub/list.dat", "old contents");
         ASSERT_EQ(::symlink("sub/middle", "posts.dat"), 0);
         ASSERT_EQ(::symlink("list.dat", "sub/middle"), 0);
       },
       "sub/list.dat", false, 0644},
      {"dangling_link_creates_its_target",
       [] {
         std::filesystem::create_directory("sub");
         ASSERT_EQ(::symlink("sub/list.dat", "posts.dat"), 0);
       },
       "sub/list.dat", false, 0600},
  };
  const std::string bytes = "new";
  const mode_t umask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempCurrentDir dir;
    c.prepare();
    const bool existed = std::filesystem::exists(c.data_file);
    const ino_t before = existed ? Lstat(c.data_file).st_ino : 0;
    const bool was_link = std::filesystem::is_symlink("posts.dat");
    ASSERT_TRUE(Save(platform::PathInCurrentDir("posts.dat"), bytes));
    EXPECT_EQ(ReadBytes(c.data_file), bytes);
    EXPECT_EQ(ReadBytes("posts.dat"), bytes);
    EXPECT_EQ(std::filesystem::is_symlink("posts.dat"), was_link);
    if (existed) {
      EXPECT_EQ(Lstat(c.data_file).st_ino == before, c.in_place);
    }
    EXPECT_EQ(Lstat(c.data_file).st_mode & 07777, c.mode);
    EXPECT_TRUE(LeftoverTemps().empty());
  }
  ::umask(umask);
}

// A backup is a copy under a name no later backup takes: two in the same
// second are two files, and the file itself is left as it was.
TEST(FileBackup, KeepsACopyUnderANameOfItsOwn) {
  TempCurrentDir dir;
  WriteBytes("posts.dat", "old");
  ::chmod("posts.dat", 0644);
  const ino_t inode = Lstat("posts.dat").st_ino;
  const std::string first = platform::KeepBackup(platform::PathInCurrentDir("posts.dat"));
  WriteBytes("posts.dat", "older");
  const std::string second = platform::KeepBackup(platform::PathInCurrentDir("posts.dat"));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(ReadBytes(first), "old");
  EXPECT_EQ(ReadBytes(second), "older");
  const std::vector<std::string> backups = Backups("posts.dat");
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(dir / backups[0], first);
  EXPECT_EQ(dir / backups[1], second) << "later names sort later";
  EXPECT_EQ(Lstat(first).st_mode & 07777, 0600u);
  EXPECT_EQ(Lstat("posts.dat").st_ino, inode) << "a copy: the file is left alone";
  EXPECT_TRUE(LeftoverTemps().empty());

  // Nothing to keep: no backup, and errno says why.
  EXPECT_EQ(platform::KeepBackup(platform::PathInCurrentDir("fresh.dat")), "");
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(::mkfifo("fifo.dat", 0600), 0);
  EXPECT_EQ(platform::KeepBackup(platform::PathInCurrentDir("fifo.dat")), "") << "never waits";
  EXPECT_TRUE(Backups("fifo.dat").empty());
}

// Older backups go only once three newer ones at least as large stand behind
// them: a run of short lists never pushes out the long one before them.
TEST(FileBackup, AnOldBackupGoesOnlyForThreeNewerOnesAtLeastAsLarge) {
  TempCurrentDir dir;
  const std::string big(1000, 'b'), small(10, 's');
  WriteBytes("posts.dat.bak-20000101-000000", big);
  WriteBytes("posts.dat.bak-20000102-000000", small);
  WriteBytes("posts.dat.bak-20000103-000000", small);
  WriteBytes("posts.dat.bak-20000104-000000", big);
  WriteBytes("posts.dat.bak", small);        // the old single backup: not ours to prune
  WriteBytes("posts.dat.bak-notes", small);  // not a backup's name
  WriteBytes("posts.dat", small);
  const std::string path = platform::PathInCurrentDir("posts.dat");
  ASSERT_FALSE(platform::KeepBackup(path).empty());
  const std::vector<std::string> after_one = Backups("posts.dat");
  ASSERT_EQ(after_one.size(), 5u);
  EXPECT_EQ(after_one[0], "posts.dat.bak-20000101-000000");
  EXPECT_EQ(after_one[1], "posts.dat.bak-20000103-000000") << "the 2nd had three behind it";
  ASSERT_FALSE(platform::KeepBackup(path).empty());
  const std::vector<std::string> after_two = Backups("posts.dat");
  ASSERT_EQ(after_two.size(), 5u);
  EXPECT_EQ(after_two[0], "posts.dat.bak-20000101-000000") << "only one newer is as large";
  EXPECT_EQ(after_two[1], "posts.dat.bak-20000104-000000");
  EXPECT_TRUE(std::filesystem::exists("posts.dat.bak"));
}

// In place (a second name), a write that fails half way is undone: the old
// contents go back, under both names, and no copy is left.
TEST(FileWriter, AnInPlaceWriteThatFailsHalfWayIsUndone) {
  TempCurrentDir dir;
  const std::string old(5000, 'o'), fresh(20000, 'n');
  WriteBytes("posts.dat", old);
  ASSERT_EQ(::link("posts.dat", "second.dat"), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Files may not grow past 8000 bytes: the write stops there.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{8000, 8000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(Save("posts.dat", fresh) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the save fails";
  EXPECT_EQ(ReadBytes("posts.dat"), old);
  EXPECT_EQ(ReadBytes("second.dat"), old);
  EXPECT_TRUE(LeftoverTemps().empty());
  EXPECT_TRUE(Backups("posts.dat").empty());
}

// A FIFO would block an ordinary open until a peer came; these must fail at once.
TEST(FileWriter, OnlyRegularFilesAreOpenedAndNothingWaits) {
  TempCurrentDir dir;
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  std::filesystem::create_directory("folder");
  ::alarm(20);  // a blocked open ends the test instead of hanging it
  for (const char* name : {"fifo", "folder", "/dev/null"}) {
    platform::ExclusiveFile file;
    EXPECT_FALSE(file.OpenExisting(name)) << name;
    platform::AtomicFileWriter writer;
    EXPECT_FALSE(writer.Create(name)) << name;
  }
  ::alarm(0);
  EXPECT_EQ(FilesIn("."), (std::vector<std::string>{"fifo", "folder"}));
}

}  // namespace
