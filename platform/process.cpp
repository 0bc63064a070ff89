// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <thread>

// Starts detached child programs, and turns exit signals into a callback on the Qt event loop. A
// signal handler may do very little, so it only writes a byte to a socket pair whose other end a
// notifier watches.
extern char** environ;

namespace platform {

bool SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  // The opener may wait for the browser; wait for it away from the caller.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

namespace {
int signal_fds[2] = {-1, -1};

void OnSignal(int) {
  // write may change errno under the interrupted code. The socket does not block: with a full
  // buffer the byte is lost, but those already queued still wake the reader.
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signal_fds[1], &byte, 1);
  errno = saved;
}
}  // namespace

void InstallExitSignalHandlers(QObject* context, std::function<void()> on_signal) {
  if (signal_fds[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_fds) != 0) return;
  auto* notifier = new QSocketNotifier(signal_fds[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context,
                   [on_signal = std::move(on_signal)] {
                     char buf[64];
                     // Empties the socket, so signals that have piled up by now give one call of
                     // on_signal.
                     while (::read(signal_fds[0], buf, sizeof buf) > 0) {
                     }
                     on_signal();
                   });
  // The handlers go in last: OnSignal needs signal_fds filled.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace platform
