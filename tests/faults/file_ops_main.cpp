// SPDX-License-Identifier: GPL-3.0-or-later
// A small process that does to posts.dat and setup.dat in its current directory
// what one run of the program does, as a given user, so that a test can see
// what a save does to files that user set up:
//
//   fault_file_ops [--as UID:GID[:GROUP,...]] [--no-hard-links]
//                  [--in-removed-folder ROOT] OP...
//
//   posts  LoadPosts; every post now has 9 replies and post 9 is added unless
//          watched already (the checker said 9, the user added one); SavePosts.
//   setup  LoadSetup into the grid's defaults; when that fails, SaveSetup, as
//          the start-up does.
//
// Prints "<op> <load code> <save code>" for each OP (-1: no save).
//
//   --as                 drop to that user, group and supplementary groups
//   --no-hard-links      link() fails with EPERM, as on a file system without them
//   --in-removed-folder  change root to ROOT and run in a folder that is then
//                        removed, so that nothing outside ROOT can be written
//   --reads-fail         every read of posts.dat as it is now fails with EIO
//   --write-fails KIND:BYTES
//                        writes into posts.dat as it is now take BYTES in all,
//                        then fail: KIND "eio" once (then work again), "eio-always"
//                        every time after, "enospc" once with ENOSPC
//
// The disk faults come from this program's own read, pread, write and pwrite
// below, which stand in for the C library's for every call made in it; they
// meet only the file that posts.dat named when the option was read.

#include <grp.h>
#include <seccomp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/forum_data.h"
#include "core/text.h"

namespace {

struct DiskFault {
  bool armed = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool reads_fail = false;
  long long writes_left = -1;  // bytes the writes may still take; -1: no limit
  bool once = true;
  int error = EIO;
} fault;

bool Arm() {
  struct stat st;
  if (::stat("posts.dat", &st) != 0) return false;
  fault.armed = true;
  fault.dev = st.st_dev;
  fault.ino = st.st_ino;
  return true;
}

bool Meets(int fd) {
  struct stat st;
  return fault.armed && ::fstat(fd, &st) == 0 && st.st_dev == fault.dev && st.st_ino == fault.ino;
}

// A write into `fd` through `call`, which gets the bytes it may take: all of
// them, unless the fault meets this file.
template <typename Call>
ssize_t FaultyWrite(int fd, size_t size, Call call) {
  if (fault.writes_left < 0 || !Meets(fd)) return call(size);
  if (fault.writes_left == 0) {
    if (fault.once) fault.writes_left = -1;
    errno = fault.error;
    return -1;
  }
  const ssize_t n = call(std::min(size, static_cast<size_t>(fault.writes_left)));
  if (n > 0) fault.writes_left -= n;
  return n;
}

bool SetWriteFault(const std::string& spec) {
  const auto colon = spec.find(':');
  if (colon == std::string::npos) return false;
  const std::string kind = spec.substr(0, colon);
  fault.once = kind != "eio-always";
  fault.error = kind == "enospc" ? ENOSPC : EIO;
  if (kind != "eio" && kind != "eio-always" && kind != "enospc") return false;
  fault.writes_left = std::stoll(spec.substr(colon + 1));
  return Arm();
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  if (fault.reads_fail && Meets(fd)) {
    errno = EIO;
    return -1;
  }
  return ::syscall(SYS_read, fd, buffer, size);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  if (fault.reads_fail && Meets(fd)) {
    errno = EIO;
    return -1;
  }
  return ::syscall(SYS_pread64, fd, buffer, size, offset);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  return FaultyWrite(fd, size, [&](size_t n) { return ::syscall(SYS_write, fd, data, n); });
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  return FaultyWrite(fd, size,
                     [&](size_t n) { return ::syscall(SYS_pwrite64, fd, data, n, offset); });
}

namespace {

std::vector<unsigned> Numbers(const std::string& text, char separator) {
  std::vector<unsigned> numbers;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) numbers.push_back(std::stoul(part));
  return numbers;
}

bool DropTo(const std::string& spec) {
  const auto colon = spec.find(':', spec.find(':') + 1);
  const std::vector<unsigned> ids = Numbers(spec.substr(0, colon), ':');
  if (ids.size() != 2) return false;
  std::vector<gid_t> groups;
  if (colon != std::string::npos) {
    for (unsigned g : Numbers(spec.substr(colon + 1), ',')) groups.push_back(g);
  }
  return ::setgroups(groups.size(), groups.data()) == 0 &&
         ::setresgid(ids[1], ids[1], ids[1]) == 0 && ::setresuid(ids[0], ids[0], ids[0]) == 0;
}

bool ForbidHardLinks() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) return false;
  bool ok = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(link), 0) == 0 &&
            seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(linkat), 0) == 0 &&
            seccomp_load(filter) == 0;
  seccomp_release(filter);
  return ok;
}

bool EnterRemovedFolder(const std::string& root) {
  return ::chroot(root.c_str()) == 0 && ::mkdir("/gone", 0700) == 0 && ::chdir("/gone") == 0 &&
         ::rmdir("/gone") == 0;
}

void Posts() {
  ForumData data;
  const int load = LoadPosts(data);
  bool watched = false;
  for (SPostInfo* post : data.post_list) {
    post->replies = 9;
    watched = watched || post->post_id == 9;
  }
  if (!watched) {
    SPostInfo* post = NewPostInfo();
    post->post_id = 9;
    post->forum_id = 3;
    post->replies = 9;
    SetField(post->title, "[9]");
    data.post_list.push_back(post);
  }
  std::printf("posts %d %d\n", load, SavePosts(data));
}

void Setup() {
  ForumData data;
  SetupValues grid;
  const int load = LoadSetup(data, grid);
  std::printf("setup %d %d\n", load, load == kFileOk ? -1 : SaveSetup(data, grid));
}

}  // namespace

int main(int argc, char** argv) {
  bool changed_root = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool ok = true;
    if (arg == "--as" && i + 1 < argc) {
      ok = DropTo(argv[++i]);
    } else if (arg == "--no-hard-links") {
      ok = ForbidHardLinks();
    } else if (arg == "--reads-fail") {
      ok = fault.reads_fail = Arm();
    } else if (arg == "--write-fails" && i + 1 < argc) {
      ok = SetWriteFault(argv[++i]);
    } else if (arg == "--in-removed-folder" && i + 1 < argc) {
      ok = changed_root = EnterRemovedFolder(argv[++i]);
    } else if (arg == "posts") {
      Posts();
    } else if (arg == "setup") {
      Setup();
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "fault_file_ops: %s: %s\n", arg.c_str(), std::strerror(errno));
      return 2;
    }
    std::fflush(stdout);
  }
  // A changed root has no /proc, which the leak checker of a sanitizer build
  // needs at exit.
  if (changed_root) std::_Exit(0);
  return 0;
}
