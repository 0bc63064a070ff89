// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/stop_signal.h"

#include <algorithm>
#include <vector>

#include "platform/thread.h"

namespace platform {

// Implements a lock that belongs to a thread, and lets the main thread wait for it while still
// running the calls other threads hand over. Ownership sits in a shared state under its own mutex.
// A thread-local record of weak references frees what its thread still holds when that thread
// ends. That record and Release also wake the main thread's wait, which blocks on the queue's
// condition variable instead of the signal's.
struct StopSignal::State {
  std::mutex mutex;
  std::condition_variable freed;
  bool owned = false;
  bool abandoned = false;
  std::thread::id owner;
};

// Remembers the signals a thread owns, so that they are freed when it ends.
struct StopSignalOwnerRecord {
  std::vector<std::weak_ptr<StopSignal::State>> owned;
  ~StopSignalOwnerRecord() {
    for (auto& weak : owned) {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        // An entry can be out of date, released since or taken by another thread, so only a signal
        // this thread still owns is freed.
        if (state->owned && state->owner == std::this_thread::get_id()) {
          state->owned = false;
          state->abandoned = true;
          state->freed.notify_all();
        }
      }
    }
    detail::NotifyMainWaiters();
  }
};

namespace {
thread_local StopSignalOwnerRecord owner_record;

void Remember(const std::shared_ptr<StopSignal::State>& state) {
  auto& list = owner_record.owned;
  list.erase(std::remove_if(list.begin(), list.end(), [](auto& w) { return w.expired(); }),
             list.end());
  list.push_back(state);
}

// Takes a free signal; the caller holds state.mutex. Returns false if it was abandoned.
bool Take(StopSignal::State& state) {
  state.owned = true;
  state.owner = std::this_thread::get_id();
  bool was_abandoned = state.abandoned;
  state.abandoned = false;
  return !was_abandoned;
}
}  // namespace

StopSignal::StopSignal() : state_(std::make_shared<State>()) {}
StopSignal::~StopSignal() = default;

bool StopSignal::Acquire() {
  std::unique_lock lock(state_->mutex);
  state_->freed.wait(lock, [&] { return !state_->owned; });
  bool clean = Take(*state_);
  lock.unlock();
  Remember(state_);
  return clean;
}

bool StopSignal::TryAcquireFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  if (!state_->freed.wait_for(lock, timeout, [&] { return !state_->owned; })) return false;
  Take(*state_);
  lock.unlock();
  Remember(state_);
  return true;
}

bool StopSignal::Release() {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->owned || state_->owner != std::this_thread::get_id()) return false;
    state_->owned = false;
    state_->freed.notify_all();
  }
  // Called once the state mutex is dropped: the main thread's wait locks the queue mutex first and
  // then the state through its ready check, so locking in the reverse order here could deadlock.
  detail::NotifyMainWaiters();
  return true;
}

bool StopSignal::OwnedByCaller() const {
  std::lock_guard lock(state_->mutex);
  return state_->owned && state_->owner == std::this_thread::get_id();
}

void AcquireServingSynchronize(StopSignal& signal) {
  AcquireServingSynchronize(signal, std::chrono::milliseconds::max());
}

bool AcquireServingSynchronize(StopSignal& signal, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // A limit too long to add to the clock, such as milliseconds::max(), becomes the latest time
  // point, meaning no deadline; the sum would overflow.
  const Clock::time_point until = limit >= std::chrono::duration_cast<std::chrono::milliseconds>(
                                               Clock::time_point::max() - Clock::now())
                                      ? Clock::time_point::max()
                                      : Clock::now() + limit;
  for (;;) {
    if (signal.TryAcquireFor(std::chrono::milliseconds(0))) return true;
    CheckSynchronize();
    // The check itself takes the signal, so success shows as ownership afterwards; otherwise a
    // queued call, another notification or the deadline ended the wait.
    detail::WaitForSynchronizeOr([&] { return signal.TryAcquireFor(std::chrono::milliseconds(0)); },
                                 until);
    if (signal.OwnedByCaller()) return true;
    if (Clock::now() >= until) return false;
  }
}

}  // namespace platform
