// SPDX-License-Identifier: GPL-3.0-or-later
// A save killed at any moment leaves posts.dat whole: the old list or the new
// one, never a file cut short. No threads here: ThreadSanitizer skips it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "core/files.h"
#include "save_lists.h"
#include "support/file_bytes.h"
#include "support/folder.h"
#include "support/temp_dir.h"

extern char** environ;

namespace faults {
namespace {

using Clock = std::chrono::steady_clock;

// A helper process saves a large list over and over, alternating two versions,
// and is killed at a random moment, 200 times: posts.dat is always one whole
// version. (A process of its own starts faster than a fork of this one.)
TEST(KilledSave, LeavesAWholeOldOrNewFile) {
  constexpr int kOld = 2000, kNew = 1999;
  TempCurrentDir dir;
  ForumData old_list, new_list;
  FillSaveList(old_list, kOld, "old");
  FillSaveList(new_list, kNew, "new");
  ASSERT_EQ(SavePosts(new_list), kFileOk);
  const std::string new_bytes = ReadBytes("posts.dat");
  const auto start = Clock::now();
  ASSERT_EQ(SavePosts(old_list), kFileOk);
  const auto save_time =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  const std::string old_bytes = ReadBytes("posts.dat");

  // Kills spread over the first three saves of each helper.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<long> delay_us(0, 3 * save_time.count() + 500);
  std::string old_count = std::to_string(kOld), new_count = std::to_string(kNew);
  char* const args[] = {const_cast<char*>("fault_save_loop"), old_count.data(), new_count.data(),
                        nullptr};
  int old_seen = 0, new_seen = 0;
  for (int round = 0; round < 200; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, FAULT_SAVE_LOOP, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    ASSERT_EQ(spawned, 0);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started) << "the saving process did not start";
    const std::string bytes = ReadBytes("posts.dat");
    if (bytes == old_bytes) {
      ++old_seen;
    } else if (bytes == new_bytes) {
      ++new_seen;
    } else {
      FAIL() << "after kill " << round << " posts.dat holds " << bytes.size()
             << " bytes: neither the old nor the new list";
    }
  }
  const size_t leftovers = OtherFiles({"posts.dat"}).size();
  std::cout << "old list " << old_seen << " times, new list " << new_seen << " times, " << leftovers
            << " temporary files left by killed saves (one save: " << save_time.count() << " us)\n";
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);

  // The next start reads the whole file and saves over it; the leftovers do
  // not get in the way.
  ForumData next;
  ASSERT_EQ(LoadPosts(next), kFileOk);
  const size_t loaded = next.post_list.size();
  EXPECT_TRUE(loaded == kOld || loaded == kNew) << loaded;
  ASSERT_EQ(SavePosts(next), kFileOk);
  ForumData saved;
  EXPECT_EQ(LoadPosts(saved), kFileOk);
  EXPECT_EQ(saved.post_list.size(), loaded);
}

}  // namespace
}  // namespace faults
