// SPDX-License-Identifier: GPL-3.0-or-later
// A small process that saves posts.dat in the current directory over and over,
// alternating a list of <old> posts titled "old n" and one of <new> posts
// titled "new n", for a test to kill at random moments. It writes one byte to
// its standard output when it starts saving, and stops by itself after a
// bounded number of saves or 30 seconds.
//
//   fault_save_loop <old> <new>

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "core/files.h"
#include "save_lists.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  ForumData old_list, new_list;
  faults::FillSaveList(old_list, std::atoi(argv[1]), "old");
  faults::FillSaveList(new_list, std::atoi(argv[2]), "new");
  const char ready = 1;
  if (::write(STDOUT_FILENO, &ready, 1) != 1) return 3;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int k = 0; k < 100000 && std::chrono::steady_clock::now() < end; ++k) {
    SavePosts(k % 2 == 0 ? new_list : old_list);
  }
  return 0;
}
