// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// A worker thread in the shape the listener needs: created suspended, started
// once, told to stop by a flag only, and able to run a call in the main thread
// while it waits for it.
class Thread {
 public:
  explicit Thread(bool create_suspended);
  virtual ~Thread();  // joins the thread if it still runs
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Resume();  // starts the thread; once
  // Sets the stop flag and returns at once; a SleepUnlessTerminated under way
  // ends early, and so does what TerminateRequested cuts short.
  void Terminate();
  // Ends the SleepUnlessTerminated under way, or the next one, early; unlike
  // Terminate it asks the thread for nothing more.
  void Wake();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Waits until Execute has returned (joins). Must not be called by the thread itself.
  void WaitFor();
  bool Finished() const { return finished_.load(std::memory_order_acquire); }

  // Names the calling thread for debuggers (up to 15 bytes).
  static void SetCurrentName(const char* name);

 protected:
  virtual void Execute() = 0;
  // Sleeps for `duration`, or less if Terminate or Wake is called meanwhile;
  // true if a Wake ended it (that wake is then used up).
  bool SleepUnlessTerminated(std::chrono::milliseconds duration);
  // Forgets a Wake that no sleep has used up yet.
  void ForgetWake();
  // Runs `call` in the main thread and waits until it has run there; an
  // exception thrown by `call` is thrown again here.
  static void Synchronize(const std::function<void()>& call);
  // Called by Terminate, in the calling thread, once the flag is set: a
  // thread that blocks in anything besides SleepUnlessTerminated ends that
  // wait here. It must return at once.
  virtual void TerminateRequested() {}

 private:
  void Run();
  std::atomic<bool> terminated_{false};
  std::mutex sleep_mutex_;
  std::condition_variable sleep_wakeup_;
  bool woken_ = false;  // under sleep_mutex_
  std::atomic<bool> finished_{false};
  bool started_ = false;
  std::thread thread_;
};

// Runs every call queued by Synchronize; returns true if it ran any. Main thread only.
bool CheckSynchronize();
// Marks the calling thread as the main thread (done by the first CheckSynchronize
// or InstallSynchronizeWakeup otherwise).
void SetMainThread();
bool IsMainThread();
// Makes queued Synchronize calls wake the running Qt event loop. Call once, in the
// main thread, after the application object exists.
void InstallSynchronizeWakeup();

namespace detail {
// Wakes whoever waits in WaitForSynchronizeOr (used by StopSignal).
void NotifyMainWaiters();
// Waits until a Synchronize call is queued, `ready` is true, NotifyMainWaiters
// runs, or `until` has come.
void WaitForSynchronizeOr(
    const std::function<bool()>& ready,
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
}  // namespace detail

}  // namespace platform
