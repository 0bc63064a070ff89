// SPDX-License-Identifier: GPL-3.0-or-later
#include "listener/listener_thread_unit.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "core/data_lock.h"
#include "core/text.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "site/checker.h"
#include "site/checker_failure.h"
#include "site/topic_url.h"

namespace {

constexpr std::chrono::milliseconds kWaitStep{250};

CListenerThread::TestNoticeSink& NoticeSinkForTest() {
  static CListenerThread::TestNoticeSink sink;
  return sink;
}

}  // namespace

std::string NewReplyNoticeText(std::string_view title, int32_t replies) {
  static const std::string before = platform::Utf8ToCp1251("В сообщении \"");
  static const std::string middle = platform::Utf8ToCp1251("\" появился новый (");
  static const std::string after = platform::Utf8ToCp1251(
      ") ответ. Чтобы просмотреть сообщение - левый клик на этом окне. Правый клик закроет "
      "это окно.");
  std::string text = before;
  text += title;
  text += middle;
  text += SignedText(replies);
  text += after;
  return text;
}

std::string GonePostNoticeText(std::string_view title) {
  // The first letter is the Latin capital C (0x43), as the program has always
  // shown it; every other letter is Cyrillic.
  static const std::string before = [] {
    std::string text(1, 'C');
    text += platform::Utf8ToCp1251("ообщение \"");
    return text;
  }();
  static const std::string after =
      platform::Utf8ToCp1251("\" удалено на сервере. Правый клик закроет это окно.");
  std::string text = before;
  text += title;
  text += after;
  return text;
}

int32_t ListenerWaitSteps(int32_t interval_sec) {
  const int64_t steps = int64_t{4} * interval_sec;
  if (steps < 1) return 1;
  if (steps > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(steps);
}

CListenerThread::CListenerThread(bool CreateSuspended, std::shared_ptr<platform::StopSignal> signal,
                                 ForumData& data, const HttpLimits& client_limits)
    : platform::Thread(true), stop_signal(std::move(signal)), data_(data) {
  // Not freed on terminate: the main window deletes the object after WaitFor.
  checker_client = std::make_unique<HttpClient>(client_limits);
  // The base is always made suspended, so that the thread never runs before this
  // object is whole; a caller that asked for a running thread gets it here.
  if (!CreateSuspended) Resume();
}

// Joins before the members go: Execute may still use them until it returns. The
// window has already stopped the thread (Terminate, then the stop signal's wait);
// Terminate here only keeps a forgotten stop from hanging the join on a wait.
CListenerThread::~CListenerThread() {
  Terminate();
  WaitFor();
}

void CListenerThread::SetNoticeSinkForTest(TestNoticeSink sink) {
  NoticeSinkForTest() = std::move(sink);
}

void CListenerThread::ShowNoticesThrough(NoticeSink show) {
  show_notice_ = std::move(show);
}

void CListenerThread::ShowNotice(const std::string& address, const std::string& message,
                                 bool clickable, std::function<void()> opened) {
  if (const auto& sink = NoticeSinkForTest()) {
    sink(address, message, clickable);
    return;
  }
  if (show_notice_) show_notice_(address, message, clickable, std::move(opened));
}

void CListenerThread::SetCurrentForTest(SPostInfo* post, bool post_changed) {
  current = post;
  changed = post_changed;
}

void CListenerThread::Execute() {
  // The very first act: nothing before it looks at Terminated or shared data.
  if (stop_signal) stop_signal->Acquire();
  platform::Thread::SetCurrentName("listener");
  while (!Terminated()) {
    Pass();
    Wait();
  }
  // The last act on anything shared; the window's wait at exit ends here.
  if (stop_signal) stop_signal->Release();
  stop_signal.reset();
  std::lock_guard lock(client_mutex_);
  checker_client.reset();
}

void CListenerThread::TerminateRequested() {
  std::lock_guard lock(client_mutex_);
  if (checker_client) checker_client->Cancel();
}

bool CListenerThread::CurrentStillListed(int32_t post_id) {
  if (!current) return false;
  const ::post_list& posts = data_.post_list;
  // Nothing has left the list since current was taken, so it is where it was.
  if (posts.removals() == current_removals_) {
    return current_index_ < posts.size() && posts[current_index_] == current &&
           current->post_id == post_id;
  }
  // Records have left it: look for current, and note where it is now, so that
  // the next check is the quick one again. Its memory is only looked at once
  // it is found in the list.
  for (size_t i = 0; i < posts.size(); ++i) {
    if (posts[i] != current) continue;
    current_index_ = i;
    current_removals_ = posts.removals();
    return current->post_id == post_id;
  }
  return false;
}

void CListenerThread::Pass() {
  size_t count;
  {
    std::lock_guard lock(data_lock);
    count = data_.post_list.size();
  }
  bool stored = false;
  PassFailures failures;
  platform::DateTime first_failure = 0;
  for (size_t i = 0; i < count; ++i) {
    // Once the end is requested, the pass ends: the request in flight is
    // cancelled (TerminateRequested), and an exit that waited for it, or for
    // the rest of a long pass, would be killed at log-off and lose its save.
    if (Terminated()) break;
    std::string address, checker_url;
    int32_t old = 0;
    int32_t post_id = 0;
    bool built = false;
    {
      std::lock_guard lock(data_lock);
      if (data_.post_list.size() <= i) break;
      current = data_.post_list[i];
      current_index_ = i;
      current_removals_ = data_.post_list.removals();
      changed = false;
      if (current) {
        post_id = current->post_id;
        address = CheckerCountUrl(data_.SSetupInfo, post_id);
        checker_url = FieldText(data_.SSetupInfo.checker_url);
        old = current->replies;
        built = true;
      }
    }
    if (!built) continue;

    ListenerReading reading{CountChange::kNone, 0};
    ++failures.asked;
    std::optional<std::string> reason;
    try {
      reading = ReadListenerCountAnswer(checker_client->Get(address), old);
    } catch (const HttpError& e) {
      reason = CheckerFailureReason(e.failure(), address, checker_url);
    } catch (...) {
      reason = "ошибка сети";
    }
    if (reason) {
      // Skipped for this pass, asked again in the next. Once the end is
      // requested, a failure may be the stop's own doing: not worth a line.
      if (failures.failed++ == 0) {
        first_failure = platform::Now();
        failures.first_reason = *reason;
      }
      if (!Terminated()) LogCheckerFailure(post_id, address, *reason);
      continue;
    }
    CheckerAnswered();
    if (reading.change == CountChange::kNone) continue;

    {
      std::lock_guard lock(data_lock);
      // The user may have deleted the record while its request was in flight
      // (and a new record may have been made at the same address): such a
      // record is never written into nor handed over.
      if (!CurrentStillListed(post_id)) continue;
      current->replies = reading.replies;
      current->last_request = platform::Now();
    }
    changed = true;
    stored = true;
    // The main thread may have deleted the record between the store and the
    // hand-over; it is the only thread that changes post_list, and the listener
    // is blocked here, so the check in the main thread is the final one.
    // An exception out of NotifyChange ends the run (outside the request guard).
    Synchronize([this, post_id] {
      ChangeStored();
      if (showing_ && CurrentStillListed(post_id)) NotifyChange();
    });
  }
  // Stored counts reach the disk with the pass, not only at exit: after a crash
  // or a lost display they would come back as new replies. At exit the window
  // saves once the listener has ended.
  if (stored && save_changes_ && !Terminated()) Synchronize([this] { SaveStored(); });
  PassEnded(failures, first_failure);
}

void CListenerThread::ChangeStored() {
  unsaved_ = true;
  if (save_timer_ && !save_timer_->isActive()) save_timer_->start();
}

void CListenerThread::SaveStored() {
  if (save_timer_) save_timer_->stop();
  if (!unsaved_) return;
  unsaved_ = false;
  save_changes_();
}

void CListenerThread::ReportUnreachable(UnreachableReport report) {
  report_unreachable_ = std::move(report);
}

void CListenerThread::CheckerAnswered() {
  if (!unreachable_since_) return;
  unreachable_since_.reset();
  Report(std::nullopt);
}

void CListenerThread::ReportFailures(FailuresReport report) {
  report_failures_ = std::move(report);
}

void CListenerThread::PassEnded(const PassFailures& failures, platform::DateTime first_failure) {
  // A pass that the end cut short proves nothing.
  if (Terminated()) return;
  const bool failures_changed = failures != reported_failures_;
  reported_failures_ = failures;
  // A single answer anywhere in the pass means the checker is there: only some
  // posts failed.
  const bool unreachable =
      failures.asked != 0 && failures.failed == failures.asked && !unreachable_since_;
  if (unreachable) unreachable_since_ = first_failure;
  // With no topic left to ask, no answer will ever clear it: the broken link
  // goes with the last topic.
  const bool cleared = failures.asked == 0 && unreachable_since_;
  if (cleared) unreachable_since_.reset();
  const bool report_failures = failures_changed && report_failures_;
  const bool report_unreachable = (unreachable || cleared) && report_unreachable_;
  if (!report_failures && !report_unreachable) return;
  // One hand-over for both, so that the window never shows the one without the other.
  Synchronize([this, failures, report_failures, report_unreachable, since = unreachable_since_] {
    if (!showing_) return;
    if (report_unreachable) report_unreachable_(since);
    if (report_failures) report_failures_(failures);
  });
}

void CListenerThread::Report(std::optional<platform::DateTime> since) {
  // Once the end is requested, a failed request may be the stop's own doing.
  if (!report_unreachable_ || Terminated()) return;
  Synchronize([this, since] {
    if (showing_) report_unreachable_(since);
  });
}

void CListenerThread::SaveAfterChangingPasses(std::function<void()> save) {
  save_changes_ = std::move(save);
  // The pass may stall on one slow answer long after the last change: a timer
  // of the main thread's saves them meanwhile. Without an event loop there is
  // none, and the changes wait for the pass's end.
  if (!save_changes_ || !QCoreApplication::instance()) return;
  save_timer_ = std::make_unique<QTimer>();
  save_timer_->setSingleShot(true);
  save_timer_->setInterval(kSaveDelay);
  QObject::connect(save_timer_.get(), &QTimer::timeout, save_timer_.get(), [this] {
    if (!Terminated()) SaveStored();
  });
}

void CListenerThread::CutWaitShort() {
  Wake();
}

void CListenerThread::Wait() {
  // A cut asked for before this wait began is met already: the interval is
  // read below, after it.
  ForgetWake();
  int32_t interval_sec;
  {
    std::lock_guard lock(data_lock);
    interval_sec = data_.SSetupInfo.interval_sec;
  }
  // The whole wait at once, not step by step: a sleeping listener wakes the
  // process for nothing. A stop or a cut ends it at once.
  SleepUnlessTerminated(kWaitStep * ListenerWaitSteps(interval_sec));
}

void CListenerThread::NotifyChange() {
  if (!current) return;
  const SPostInfo& post = *current;
  PostRow* row = post.list_item;
  if (row) row->ShowStored(post.replies, post.last_request);
  if (!changed) return;
  const std::string title = FieldText(post.title);
  if (post.replies != 0) {
    // A left click on the notice opens the topic, which the row then learns.
    ShowNotice(TopicUrl(post, data_.SSetupInfo), NewReplyNoticeText(title, post.replies), true,
               row ? row->OpenedLater() : std::function<void()>());
  } else {
    ShowNotice(std::string(), GonePostNoticeText(title), false);
  }
}
