#include "listener/listener_thread_unit.h"

#include <QString>
#include <QTreeWidgetItem>
#include <chrono>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>

#include "core/data_lock.h"
#include "core/text.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "site/checker.h"
#include "site/topic_url.h"
#include "windows/hint_unit.h"

namespace {

constexpr std::chrono::milliseconds kWaitStep{250};

// Table cells of a watched post's row: 0 caption, then sub-items 0..4.
constexpr int kRepliesColumn = 3;      // sub-item 2, "Ответы"
constexpr int kLastRequestColumn = 4;  // sub-item 3, "Посл. запрос"

CListenerThread::NoticeSink& NoticeSinkForTest() {
  static CListenerThread::NoticeSink sink;
  return sink;
}

void ShowNotice(const std::string& address, const std::string& message, bool clickable) {
  if (const auto& sink = NoticeSinkForTest()) {
    sink(address, message, clickable);
    return;
  }
  if (HintWnd) HintWnd->ShowNotice(address, message, clickable);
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
                                 TForumData& data, const HttpLimits& client_limits)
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

void CListenerThread::SetNoticeSinkForTest(NoticeSink sink) {
  NoticeSinkForTest() = std::move(sink);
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
  checker_client.reset();
}

bool CListenerThread::CurrentStillListed(int32_t post_id) const {
  if (!current) return false;
  for (const SPostInfo* post : data_.post_list) {
    if (post == current) return post->post_id == post_id;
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
  for (size_t i = 0; i < count; ++i) {
    // Once the end is requested, the pass ends after the request in flight (its
    // answer still stored and handed over): an exit that waits for the rest of
    // a long pass is killed at log-off and loses its save.
    if (Terminated()) break;
    std::string address;
    int32_t old = 0;
    int32_t post_id = 0;
    bool built = false;
    {
      std::lock_guard lock(data_lock);
      if (data_.post_list.size() <= i) break;
      current = *std::next(data_.post_list.begin(), static_cast<std::ptrdiff_t>(i));
      changed = false;
      if (current) {
        post_id = current->post_id;
        address = CheckerCountUrl(data_.SSetupInfo, post_id);
        old = current->replies;
        built = true;
      }
    }
    if (!built) continue;

    ListenerReading reading{CountChange::kNone, 0};
    try {
      reading = ReadListenerCountAnswer(checker_client->Get(address), old);
    } catch (...) {
      continue;  // skipped for this pass, silently; asked again in the next
    }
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
      if (showing_ && CurrentStillListed(post_id)) NotifyChange();
    });
  }
  // Stored counts reach the disk with the pass, not only at exit: after a crash
  // or a lost display they would come back as new replies. At exit the window
  // saves once the listener has ended.
  if (stored && save_changes_ && !Terminated()) Synchronize(save_changes_);
}

void CListenerThread::SaveAfterChangingPasses(std::function<void()> save) {
  save_changes_ = std::move(save);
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
  if (QTreeWidgetItem* row = post.list_item) {
    row->setText(kRepliesColumn, post.replies != 0
                                     ? QString::fromStdString(UnsignedText(post.replies))
                                     : QStringLiteral("<удалено>"));
    row->setText(kLastRequestColumn,
                 QString::fromStdString(platform::FormatDateTime(post.last_request)));
  }
  if (!changed) return;
  const std::string title = FieldText(post.title);
  if (post.replies != 0) {
    ShowNotice(TopicUrl(post, data_.SSetupInfo), NewReplyNoticeText(title, post.replies), true);
  } else {
    ShowNotice(std::string(), GonePostNoticeText(title), false);
  }
}
