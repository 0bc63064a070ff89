// SPDX-License-Identifier: GPL-3.0-or-later
// The file layer: which way a save goes (a rename or in place), what it keeps
// of the old file, and what it refuses to open.

#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

TEST(FileWriter, TheOldFileIsKeptAsALinkOrACopyBeforeItIsReplaced) {
  TempCurrentDir dir;
  // Replaced by a rename: the backup is the old file itself.
  WriteBytes("posts.dat", "old");
  const ino_t old = Lstat("posts.dat").st_ino;
  {
    platform::AtomicFileWriter writer;
    ASSERT_TRUE(writer.Create("posts.dat"));
    ASSERT_TRUE(writer.Write("new", 3));
    EXPECT_TRUE(writer.KeepOldAs("posts.dat.bak"));
    ASSERT_TRUE(writer.Commit());
  }
  EXPECT_EQ(Lstat("posts.dat.bak").st_ino, old);
  EXPECT_EQ(ReadBytes("posts.dat.bak"), "old");

  // Written in place (a second name): a link would see the new bytes, so a copy.
  ASSERT_EQ(::link("posts.dat", "second.dat"), 0);
  {
    platform::AtomicFileWriter writer;
    ASSERT_TRUE(writer.Create("posts.dat"));
    ASSERT_TRUE(writer.Write("newer", 5));
    EXPECT_TRUE(writer.KeepOldAs("posts.dat.bak"));
    ASSERT_TRUE(writer.Commit());
  }
  EXPECT_EQ(ReadBytes("second.dat"), "newer");
  EXPECT_EQ(ReadBytes("posts.dat.bak"), "new");
  EXPECT_EQ(Lstat("posts.dat.bak").st_mode & 07777, 0600u);

  // Nothing to keep: no backup, and the save goes on.
  platform::AtomicFileWriter writer;
  ASSERT_TRUE(writer.Create("fresh.dat"));
  EXPECT_TRUE(writer.KeepOldAs("fresh.dat.bak"));
  ASSERT_TRUE(writer.Commit());
  EXPECT_FALSE(std::filesystem::exists("fresh.dat.bak"));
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
