// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/stop_signal.h"

namespace {

using namespace std::chrono_literals;

// A worker whose run the test supplies.
class TestThread : public platform::Thread {
 public:
  // Runs bodies supplied by the tests on platform::Thread workers and checks how they pass calls
  // to the main thread and contend for a StopSignal. A worker is created suspended, so its body
  // starts only after Resume. What it gives to Synchronize runs in the main thread, which must
  // serve those calls while it waits, or both sides would wait for each other.
  explicit TestThread(std::function<void(TestThread&)> body)
      : platform::Thread(true), body_(std::move(body)) {}
  // Waits here because body_ is destroyed right after this destructor's body, and Execute may
  // still be running it.
  ~TestThread() override { WaitFor(); }
  using platform::Thread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(TestThread&)> body_;
};

}  // namespace

TEST(Thread, CreatedSuspendedRunsOnlyAfterResume) {
  platform::SetMainThread();
  std::atomic<bool> ran{false};
  TestThread thread([&](TestThread&) { ran = true; });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran);
  thread.Resume();
  thread.WaitFor();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(thread.Finished());
}

TEST(Thread, SynchronizeRunsInTheMainThreadAndRethrows) {
  platform::SetMainThread();
  const auto main_id = std::this_thread::get_id();
  std::thread::id ran_in;
  std::string caught;
  TestThread thread([&](TestThread& self) {
    self.Synchronize([&] { ran_in = std::this_thread::get_id(); });
    try {
      // Thrown in the main thread, but it must come out of Synchronize in the worker, where the
      // catch below takes it.
      self.Synchronize([] { throw std::runtime_error("from main"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  thread.Resume();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!thread.Finished() && std::chrono::steady_clock::now() < deadline) {
    platform::CheckSynchronize();
    std::this_thread::sleep_for(1ms);
  }
  // The worker writes ran_in and caught without a lock, so they are read only after it has ended.
  thread.WaitFor();
  EXPECT_EQ(ran_in, main_id);
  EXPECT_EQ(caught, "from main");
}

TEST(StopSignal, WaiterServesSynchronizeUntilTheOwnerReleases) {
  platform::SetMainThread();
  auto signal = std::make_shared<platform::StopSignal>();
  std::atomic<int> served{0};
  TestThread thread([&](TestThread& self) {
    signal->Acquire();
    for (int i = 0; i < 3; ++i) self.Synchronize([&] { ++served; });
    signal->Release();
  });
  thread.Resume();
  std::this_thread::sleep_for(10ms);
  // The worker holds the signal while its Synchronize calls wait for this thread; a plain Acquire
  // here would deadlock with it.
  platform::AcquireServingSynchronize(*signal);
  EXPECT_TRUE(signal->OwnedByCaller());
  signal->Release();
  thread.WaitFor();
  // The waiter may win the race before the owner even began; then nothing was served yet.
  EXPECT_TRUE(served == 3 || served == 0);
  while (platform::CheckSynchronize()) {
  }
}

TEST(StopSignal, AnOwnerThatEndsCountsAsHavingReleasedIt) {
  platform::SetMainThread();
  platform::StopSignal signal;
  std::atomic<bool> taken{false};
  std::thread owner([&] {
    signal.Acquire();
    taken = true;
  });
  owner.join();
  ASSERT_TRUE(taken);
  // False does not mean the signal was missed: the caller owns it now, so the first Release below
  // succeeds and the second fails.
  EXPECT_FALSE(signal.Acquire()) << "reported as abandoned";
  EXPECT_TRUE(signal.OwnedByCaller());
  EXPECT_TRUE(signal.Release());
  EXPECT_FALSE(signal.Release()) << "only the owner may release";
}

TEST(StopSignal, OnlyOneOwnerAtATime) {
  platform::StopSignal signal;
  signal.Acquire();
  std::atomic<bool> got{false};
  std::thread other([&] { got = signal.TryAcquireFor(50ms); });
  // Joined before the Release below, so the 50 ms attempt runs out entirely while this thread
  // holds the signal.
  other.join();
  EXPECT_FALSE(got);
  signal.Release();
}
