// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// Another process, forked from this one, that does `take` (true when it could)
// and keeps what it took until this object goes; meanwhile it runs `then`, or
// just waits.
class OtherProcess {
 public:
  explicit OtherProcess(const std::function<bool()>& take,
                        const std::function<void()>& then = nullptr) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      char ok = take() ? 1 : 0;
      [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
      if (then) then();
      for (;;) ::pause();
    }
    char ok = 0;
    [[maybe_unused]] ssize_t n = ::read(ready[0], &ok, 1);
    ready_ = ok == 1;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~OtherProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Another process that holds a file open and locked, as a second running copy
// of the program would, until this object goes.
class FileHeldByOtherProcess : public OtherProcess {
 public:
  explicit FileHeldByOtherProcess(const std::string& path)
      : OtherProcess([&path] {
          int fd = ::open(path.c_str(), O_RDONLY);
          return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        }) {}
  bool held() const { return ready(); }
};
