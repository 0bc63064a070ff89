// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>

namespace platform {

// A lock that the thread holding it may enter again; usable with std::lock_guard.
class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace platform
