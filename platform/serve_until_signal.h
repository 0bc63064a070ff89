// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

namespace platform {

// SIGINT, SIGTERM and SIGHUP of a server program, taken by a thread that waits
// for them instead of ending the process where it stands. Make one first thing
// in main, before any thread starts: it blocks them in the calling thread and
// so in every thread started later, and ignores SIGPIPE (a client that hangs up
// must not end the server).
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Sleeps, without waking up in between, until a stop signal comes (its
  // number), Wake is called (0) or `timeout` runs out (0; zero: no timeout).
  int Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());
  // From any thread: a Wait under way, or the next one, returns 0.
  void Wake();

 private:
  int signal_fd_ = -1;
  int wake_fd_ = -1;
};

struct ServeLimits {
  // The server stops by itself after this long; zero: only at a signal.
  std::chrono::milliseconds lifetime = std::chrono::milliseconds::zero();
  // After a signal, a server still running after this long ends the process
  // at once (exit code 1): a stop must never hang on a request under way.
  std::chrono::milliseconds stop_within = std::chrono::seconds(1);
};

// Runs `serve` in the calling thread, which it blocks until the server ends,
// while another thread waits on `stop_signals`; at a stop signal (or the lifetime's
// end) it calls `stop`, again every 50 ms until `serve` has returned, since a
// server may drop a stop that comes before it listens. A server that ends by
// itself ends the wait too. Returns what `serve` returned.
bool ServeUntilSignal(StopSignals& stop_signals, const std::function<bool()>& serve,
                      const std::function<void()>& stop, const ServeLimits& limits = {});

}  // namespace platform
