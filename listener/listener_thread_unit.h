// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/forum_data.h"
#include "platform/datetime.h"
#include "platform/stop_signal.h"
#include "platform/thread.h"
#include "site/http_client.h"

class QTimer;

// The two notice texts in cp1251; the title goes in byte for byte (a "%" in
// it stays), the reply count in signed decimal.
std::string NewReplyNoticeText(std::string_view title, int32_t replies);
std::string GonePostNoticeText(std::string_view title);

// The number of 250 ms steps of the wait between passes for `interval_sec`:
// 4 x interval_sec, at least one, and at most the largest int32 when 4 x
// interval_sec would not fit in one.
int32_t ListenerWaitSteps(int32_t interval_sec);

// The background thread that polls the checker for every watched post and
// hands each change to the main thread's NotifyChange.
//
// Owned by the main window: it is not freed on terminate (the window calls
// Terminate, waits for the stop signal, then WaitFor and deletes it), so the
// window's reference stays valid even when the run ended early.
class CListenerThread : public platform::Thread {
 public:
  // `data` is the main window's shared data; `stop_signal` is the window's stop
  // signal, of which the listener keeps its own handle. `client_limits` are the
  // time limits and size cap of checker_client (tests make them short).
  CListenerThread(bool CreateSuspended, std::shared_ptr<platform::StopSignal> stop_signal,
                  ForumData& data, const HttpLimits& client_limits = HttpLimits());
  ~CListenerThread() override;

  // Ends the wait between passes under way, so that the next pass starts now
  // and the wait after it takes the settings in force; a pass under way is
  // not touched. Any thread.
  void CutWaitShort();

  // The notification step; main thread only, while the listener is blocked in
  // the hand-over (or has not been started: tests call it directly).
  void NotifyChange();

  // `save` runs in the main thread after every pass that stored a change
  // (through the hand-over), and while a pass goes on within kSaveDelay of a
  // change stored and not yet saved (from the main thread's event loop, so
  // also while the listener waits on a slow answer): a kill loses at most that
  // much. Not once the end was requested: the window saves at exit. Only
  // before Resume, in the main thread.
  void SaveAfterChangingPasses(std::function<void()> save);
  static constexpr std::chrono::milliseconds kSaveDelay{2000};

  // `report` runs in the main thread, through the hand-over, when the checker
  // stops answering and when it answers again: with the time of the first pass
  // in which every request failed, then with nothing at the first answer. A
  // pass with no requests, or one that the end cut short, reports nothing.
  // Only before Resume.
  using UnreachableReport = std::function<void(std::optional<platform::DateTime> since)>;
  void ReportUnreachable(UnreachableReport report);

  // The questions of a pass that were not answered: how many of how many, and
  // why the first failed (UTF-8, for the user).
  struct PassFailures {
    size_t failed = 0;
    size_t asked = 0;
    std::string first_reason;
    bool operator==(const PassFailures&) const = default;
  };
  // `report` runs in the main thread, through the hand-over, at the end of a
  // pass whose failures differ from the last ones reported: a pass with
  // failures, and the first pass without any after one. A pass that the end
  // cut short reports nothing. Every failure is also written to stderr, one
  // line per topic. Only before Resume.
  using FailuresReport = std::function<void(const PassFailures& failures)>;
  void ReportFailures(FailuresReport report);

  // Where NotifyChange hands each notice, in the main thread: the topic address
  // (cp1251) that a left click opens when `clickable`, the message (cp1251),
  // and what such a click means for the post's row. The window wires it to its
  // notice window; without one, notices are dropped. Only before Resume.
  using NoticeSink = std::function<void(const std::string& address, const std::string& message,
                                        bool clickable, std::function<void()> opened)>;
  void ShowNoticesThrough(NoticeSink show);

  // From now on changes are stored and saved but no longer shown: the windows
  // are going, perhaps with the display. Main thread only.
  void StopShowing() { showing_ = false; }

  // Test seams. While a sink is set, NotifyChange hands the notices of every
  // listener to it instead of the sink it was given. SetCurrentForTest sets
  // what NotifyChange reads; only while the thread is not running.
  using TestNoticeSink =
      std::function<void(const std::string& address, const std::string& message, bool clickable)>;
  static void SetNoticeSinkForTest(TestNoticeSink sink);
  void SetCurrentForTest(SPostInfo* post, bool post_changed);

 protected:
  void Execute() override;
  // The request in flight is cancelled: an end must not wait for the checker.
  void TerminateRequested() override;

 private:
  void Pass();
  // Main thread: a change was stored, and the save of the stored changes.
  void ChangeStored();
  void SaveStored();
  void Wait();
  void ShowNotice(const std::string& address, const std::string& message, bool clickable,
                  std::function<void()> opened = {});
  // Whether `current` is still an element of post_list with the post number it
  // was asked for (caller holds data_lock, or is the main thread during the
  // hand-over). O(1) unless records have left the list since it was taken.
  bool CurrentStillListed(int32_t post_id);
  // The checker's reach as the pass found it: a request answered, or a pass of
  // `asked` requests of which `failed` failed, the first at `first_failure`.
  void CheckerAnswered();
  void PassEnded(const PassFailures& failures, platform::DateTime first_failure);
  void Report(std::optional<platform::DateTime> since);

  std::unique_ptr<HttpClient> checker_client;
  std::mutex client_mutex_;  // checker_client's going, against a Terminate from another thread
  std::shared_ptr<platform::StopSignal> stop_signal;
  SPostInfo* current = nullptr;
  bool changed = false;
  // Where current stood in post_list, and the list's removal count then.
  size_t current_index_ = 0;
  uint64_t current_removals_ = 0;

  ForumData& data_;
  std::function<void()> save_changes_;
  std::unique_ptr<QTimer> save_timer_;  // main thread only, as unsaved_
  bool unsaved_ = false;
  NoticeSink show_notice_;
  UnreachableReport report_unreachable_;
  FailuresReport report_failures_;
  std::optional<platform::DateTime> unreachable_since_;  // listener's thread only
  PassFailures reported_failures_;                       // listener's thread only
  bool showing_ = true;                                  // main thread only
};
