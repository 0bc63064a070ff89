// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/thread.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace platform {
namespace {

// Carries calls from worker threads to the main thread and runs the workers themselves.
// Synchronize queues a record and blocks; CheckSynchronize, in the main thread, pops it, runs the
// call, keeps any exception and marks it done, so that the caller returns or rethrows. The main
// thread is prompted by a queued Qt call or by WaitForSynchronizeOr, which returns for pending
// calls without running them.
struct PendingCall {
  const std::function<void()>* call;
  std::exception_ptr error;
  bool done = false;
};

struct SyncQueue {
  std::mutex mutex;
  std::condition_variable main_wakeup;  // the main thread waits here at exit
  std::condition_variable call_done;    // callers of Synchronize wait here
  std::deque<PendingCall*> pending;
  // Goes up with each queued call and each notification, so a waiter can tell that something
  // happened since the value it saw.
  unsigned long generation = 0;
  QPointer<QObject> wakeup_target;
};

SyncQueue& Queue() {
  static SyncQueue queue;
  return queue;
}

std::thread::id main_thread_id;
std::once_flag main_thread_once;

}  // namespace

void SetMainThread() {
  std::call_once(main_thread_once, [] { main_thread_id = std::this_thread::get_id(); });
}

bool IsMainThread() {
  return std::this_thread::get_id() == main_thread_id;
}

void InstallSynchronizeWakeup() {
  SetMainThread();
  std::lock_guard lock(Queue().mutex);
  Queue().wakeup_target = QCoreApplication::instance();
}

Thread::Thread(bool create_suspended) {
  if (!create_suspended) Resume();
}

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

void Thread::Resume() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

void Thread::Terminate() {
  {
    // Without the mutex the flag could change between a sleeper's check and its block, and the
    // notification would be lost.
    std::lock_guard lock(sleep_mutex_);
    terminated_.store(true, std::memory_order_release);
  }
  sleep_wakeup_.notify_all();
  TerminateRequested();
}

void Thread::Wake() {
  {
    std::lock_guard lock(sleep_mutex_);
    woken_ = true;
  }
  sleep_wakeup_.notify_all();
}

void Thread::ForgetWake() {
  std::lock_guard lock(sleep_mutex_);
  woken_ = false;
}

bool Thread::SleepUnlessTerminated(std::chrono::milliseconds duration) {
  std::unique_lock lock(sleep_mutex_);
  sleep_wakeup_.wait_for(lock, duration, [this] { return Terminated() || woken_; });
  const bool woken = woken_;
  woken_ = false;
  return woken;
}

void Thread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void Thread::Run() {
  try {
    Execute();
  } catch (...) {
    // An exception ends the run, as it would end a toolkit thread; nothing to report it to.
  }
  finished_.store(true, std::memory_order_release);
}

void Thread::SetCurrentName(const char* name) {
  char buf[16] = {};
  for (int i = 0; i < 15 && name[i]; ++i) buf[i] = name[i];
  pthread_setname_np(pthread_self(), buf);
}

void Thread::Synchronize(const std::function<void()>& call) {
  // Queued from here, the call would wait for the very thread that must run it.
  if (IsMainThread()) {
    call();
    return;
  }
  SyncQueue& q = Queue();
  // Lives on this stack and points to the caller's function; both stay valid because the wait
  // below lasts until done is set.
  PendingCall pending{&call, nullptr, false};
  std::unique_lock lock(q.mutex);
  q.pending.push_back(&pending);
  ++q.generation;
  q.main_wakeup.notify_all();
  if (QObject* target = q.wakeup_target.data()) {
    QMetaObject::invokeMethod(
        target, [] { CheckSynchronize(); }, Qt::QueuedConnection);
  }
  q.call_done.wait(lock, [&] { return pending.done; });
  if (pending.error) std::rethrow_exception(pending.error);
}

bool CheckSynchronize() {
  SetMainThread();
  SyncQueue& q = Queue();
  bool ran = false;
  std::unique_lock lock(q.mutex);
  while (!q.pending.empty()) {
    PendingCall* pending = q.pending.front();
    q.pending.pop_front();
    // Unlocked so that other threads can queue meanwhile and the call may use the queue itself; as
    // it was popped first, a nested CheckSynchronize can't run it twice.
    lock.unlock();
    try {
      (*pending->call)();
    } catch (...) {
      pending->error = std::current_exception();
    }
    ran = true;
    lock.lock();
    // Set last and under the lock: once the caller sees it, Synchronize returns and the record is
    // gone.
    pending->done = true;
    q.call_done.notify_all();
  }
  return ran;
}

namespace detail {

void NotifyMainWaiters() {
  SyncQueue& q = Queue();
  std::lock_guard lock(q.mutex);
  ++q.generation;
  q.main_wakeup.notify_all();
}

void WaitForSynchronizeOr(const std::function<bool()>& ready,
                          std::chrono::steady_clock::time_point until) {
  SyncQueue& q = Queue();
  std::unique_lock lock(q.mutex);
  unsigned long seen = q.generation;
  // ready runs with the queue mutex held, so it must not call NotifyMainWaiters or
  // CheckSynchronize, which lock it again.
  const auto woken = [&] { return !q.pending.empty() || q.generation != seen || ready(); };
  if (until == std::chrono::steady_clock::time_point::max()) {
    q.main_wakeup.wait(lock, woken);
  } else {
    q.main_wakeup.wait_until(lock, until, woken);
  }
}

}  // namespace detail
}  // namespace platform
