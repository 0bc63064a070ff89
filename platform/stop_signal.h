// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// A mutex owned by a thread, not by a scope: the owner takes it in one place and
// releases it in another, and an owner thread that ends while holding it counts
// as having released it (like an abandoned Win32 mutex), so a waiter never hangs
// on a thread that died.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Blocks until the calling thread owns the signal. Returns false if it was
  // abandoned by an owner that ended (the caller owns it all the same).
  bool Acquire();
  bool TryAcquireFor(std::chrono::milliseconds timeout);
  // Releases ownership; only the owner may release.
  bool Release();
  bool OwnedByCaller() const;

  struct State;  // shared with the record of the owning thread

 private:
  std::shared_ptr<State> state_;
};

// Waits until the calling thread owns `signal`, serving every call that other
// threads hand to the main thread through Thread::Synchronize meanwhile.
// Must run in the main thread.
void AcquireServingSynchronize(StopSignal& signal);
// The same, giving up after `limit`; true if the calling thread now owns it.
bool AcquireServingSynchronize(StopSignal& signal, std::chrono::milliseconds limit);

}  // namespace platform
