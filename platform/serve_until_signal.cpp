// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/serve_until_signal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// Makes stop signals readable from a descriptor and uses that to end a blocking server. The set
// built here is both blocked and given to signalfd, since a signal left unblocked would still take
// its usual action. ServeUntilSignal runs the server in the caller's thread and a waiter beside
// it, which share one flag under a mutex.
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signal_fd_ < 0 || wake_fd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "signalfd/eventfd");
  }
}

StopSignals::~StopSignals() {
  ::close(signal_fd_);
  ::close(wake_fd_);
}

int StopSignals::Wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wait_ms = -1;
    if (timeout > std::chrono::milliseconds::zero()) {
      // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and return early.
      // `until` is fixed, so after EINTR only the rest is waited for.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) return 0;
      // poll takes an int, so a longer wait is cut to about 24.8 days and the loop goes round
      // again.
      wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT32_MAX));
    }
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        return static_cast<int>(info.ssi_signo);
      }
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // Reading resets the counter to 0, so several Wake calls before this point end a single
      // Wait.
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
      return 0;
    }
  }
}

void StopSignals::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

bool ServeUntilSignal(StopSignals& stop_signals, const std::function<bool()>& serve,
                      const std::function<void()>& stop, const ServeLimits& limits) {
  std::mutex mutex;
  std::condition_variable ended;
  bool served = false;
  std::thread waiter([&] {
    stop_signals.Wait(limits.lifetime);
    const auto give_up = std::chrono::steady_clock::now() + limits.stop_within;
    std::unique_lock lock(mutex);
    while (!served) {
      // stop() runs unlocked, so the serving thread can set `served` meanwhile.
      lock.unlock();
      stop();
      lock.lock();
      if (ended.wait_until(
              lock,
              std::min(give_up, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
              [&] { return served; })) {
        break;
      }
      if (std::chrono::steady_clock::now() >= give_up) {
        std::fprintf(stderr, "%s: not stopped within %lld ms: ending at once\n",
                     program_invocation_short_name,
                     static_cast<long long>(limits.stop_within.count()));
        // Skips destructors and exit handlers, as the serving thread is still running.
        std::_Exit(1);
      }
    }
  });
  const bool ok = serve();
  {
    std::lock_guard lock(mutex);
    // Set before Wake, so that a waiter roused by it finds the flag true and does not call stop().
    served = true;
  }
  ended.notify_all();
  stop_signals.Wake();
  waiter.join();
  return ok;
}

}  // namespace platform
