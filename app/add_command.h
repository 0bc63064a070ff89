// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct ForumData;
class HttpClient;
struct SPostInfo;
class TPostIdWnd;

// The add command behind "Новый пост...": the post-ID dialog's answer, the
// duplicate check, then the checker's title and reply count, each asked from a
// thread of its own so that the event loop runs on meanwhile (paints, the tray,
// notices, the listener's hand-overs), and the new record made from the
// answers. A failure ends it with its message; the record it made goes to the
// sink it was given, which gives it its row and keeps it.
class AddCommand : public QObject {
  Q_OBJECT
 public:
  using RecordSink = std::function<void(std::unique_ptr<SPostInfo> record)>;

  // `data` is the watched list and the settings in force; its list is read
  // here, never changed.
  AddCommand(ForumData& data, RecordSink added, QObject* parent = nullptr);
  ~AddCommand() override;
  AddCommand(const AddCommand&) = delete;
  AddCommand& operator=(const AddCommand&) = delete;

  // Asks `dialog` for the post; on its Ok, the queries start with `http`, which
  // must outlive them. Nothing while an add waits.
  void Start(TPostIdWnd& dialog, HttpClient& http);
  // From the dialog's Ok until the command has ended.
  bool Pending() const { return add_ != nullptr; }
  // What the pending add waits for, for the status line; empty when none waits.
  QString WaitingFor() const;
  // Ends the command at once: the request under way is cancelled, and neither
  // the list nor the table nor a file changes. An open dialog's answer is
  // dropped when it comes.
  void Cancel();

 signals:
  // The wait begins, before the first query is sent.
  void Started();
  // WaitingFor() has a new text.
  void Asking();
  // The wait is over, before the command's message or its new record.
  void Ended();
  // A checker question about `post_id` failed, after Ended and before the
  // command's message: why, in a few words for the user.
  void Refused(int32_t post_id, const QString& reason);

 private:
  struct PendingAdd;
  // A query's outcome: the answer, or why there is none (UTF-8).
  struct Answer {
    std::optional<std::string> body;
    std::string reason;
  };
  void Ask();
  void Answered(unsigned serial, const Answer& answer);
  // The wait ends; the record goes to the caller, which keeps it or lets it go.
  std::unique_ptr<SPostInfo> End();
  // End() with the command's message, after the reason a failed query gave.
  void Fail(const char* message, const std::string& reason = std::string());

  ForumData& data_;
  RecordSink added_;
  std::unique_ptr<PendingAdd> add_;
  unsigned serial_ = 0;     // of the latest add; an older one's answer is dropped
  unsigned cancelled_ = 0;  // Cancel()s so far: the dialog's Ok after one is dropped
};
