// SPDX-License-Identifier: GPL-3.0-or-later
// A server's wait for its stop signals: a signal stops the server, and a
// server that does not stop in time ends the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/serve_until_signal.h"

namespace {

using namespace std::chrono_literals;

// A server that runs until it is stopped; stops before it runs are dropped,
// as a server that does not listen yet drops them.
struct FakeServer {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool stopped = false;
  int stops = 0;

  bool Serve() {
    std::unique_lock lock(mutex);
    running = true;
    changed.notify_all();
    changed.wait(lock, [&] { return stopped; });
    return true;
  }
  void Stop() {
    std::lock_guard lock(mutex);
    ++stops;
    if (running) stopped = true;
    changed.notify_all();
  }
};

TEST(ServeUntilSignal, ASignalStopsTheServerEvenBeforeItListens) {
  platform::StopSignals signals;
  FakeServer server;
  // Pending before the server runs: the first stop comes too early and is dropped.
  ::kill(::getpid(), SIGTERM);
  EXPECT_TRUE(platform::ServeUntilSignal(
      signals,
      [&] {
        std::this_thread::sleep_for(120ms);
        return server.Serve();
      },
      [&] { server.Stop(); }));
  EXPECT_TRUE(server.stopped);
  EXPECT_GE(server.stops, 2);
  // The signal was taken: a later wait sleeps until its time runs out.
  EXPECT_EQ(signals.Wait(50ms), 0);
  ::kill(::getpid(), SIGHUP);
  EXPECT_EQ(signals.Wait(10s), SIGHUP);
}

TEST(ServeUntilSignal, AServerThatEndsByItselfEndsTheWait) {
  platform::StopSignals signals;
  int stops = 0;
  EXPECT_FALSE(platform::ServeUntilSignal(
      signals, [] { return false; }, [&] { ++stops; }));
  EXPECT_EQ(stops, 0);
}

TEST(ServeUntilSignalDeathTest, AServerThatDoesNotStopInTimeEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::StopSignals signals;
        platform::ServeLimits limits;
        limits.lifetime = 10ms;
        limits.stop_within = 200ms;
        platform::ServeUntilSignal(
            signals,
            [] {
              std::this_thread::sleep_for(60s);
              return true;
            },
            [] {}, limits);
      },
      testing::ExitedWithCode(1), "not stopped within 200 ms");
}

}  // namespace
