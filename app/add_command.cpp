// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/add_command.h"

#include <QMetaObject>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/data_lock.h"
#include "core/forum_data.h"
#include "core/text.h"
#include "platform/datetime.h"
#include "platform/message_box.h"
#include "platform/thread.h"
#include "site/checker.h"
#include "site/checker_failure.h"
#include "site/http_client.h"
#include "windows/postid_unit.h"

namespace {
const char kAlreadyWatched[] = "Этот пост уже занесён в список слежения!";
const char kCannotConnect[] = "Невозможно подключиться к сайту форума!";
const char kNoSuchPost[] = "Пост с таким ID не существует!";
}  // namespace

// From the dialog's Ok to the end: the new record, and the checker query under
// way in a thread of its own.
struct AddCommand::PendingAdd {
  enum class Step { kTitle, kCount };
  std::unique_ptr<SPostInfo> record;
  std::string session;  // the dialog's, as typed
  Step step = Step::kTitle;
  HttpClient* client = nullptr;
  std::thread query;
  unsigned serial = 0;
  QString waiting_for;  // for the status line
};

AddCommand::AddCommand(ForumData& data, RecordSink added, QObject* parent)
    : QObject(parent), data_(data), added_(std::move(added)) {}

AddCommand::~AddCommand() {
  // Whoever listens may be going too: the thread is joined without a word.
  blockSignals(true);
  Cancel();
}

QString AddCommand::WaitingFor() const {
  return add_ ? add_->waiting_for : QString();
}

void AddCommand::Start(TPostIdWnd& dialog, HttpClient& http) {
  if (add_) return;
  const unsigned cancelled = cancelled_;
  if (!dialog.AskPostId()) return;
  if (cancelled_ != cancelled) return;  // the end came while the dialog was open

  std::unique_ptr<SPostInfo> record(NewPostInfo());
  record->forum_id = dialog.forum_id;
  record->post_id = dialog.post_id;

  // Only this thread adds or removes records, so the list cannot change under the walk.
  for (const SPostInfo* post : data_.post_list) {
    if (post->post_id == record->post_id) {
      platform::ShowErrorBox(QString::fromUtf8(kAlreadyWatched));
      return;
    }
  }

  add_ = std::make_unique<PendingAdd>();
  add_->record = std::move(record);
  add_->session = dialog.session;
  add_->client = &http;
  add_->serial = ++serial_;
  emit Started();
  Ask();
}

// Sends the query of the present step from a thread of its own; Answered takes
// the answer in the main thread.
void AddCommand::Ask() {
  PendingAdd& add = *add_;
  const bool title = add.step == PendingAdd::Step::kTitle;
  std::string url, checker_url;
  {
    std::lock_guard lock(data_lock);
    url = title ? CheckerTitleUrl(data_.SSetupInfo, add.record->post_id)
                : CheckerCountUrl(data_.SSetupInfo, add.record->post_id);
    checker_url = FieldText(data_.SSetupInfo.checker_url);
  }
  const QString number = QString::number(add.record->post_id);
  add.waiting_for =
      title ? QStringLiteral("Ожидание ответа сайта форума: название поста %1…").arg(number)
            : QStringLiteral("Ожидание ответа сайта форума: число ответов поста %1…").arg(number);
  emit Asking();
  const auto ask = [this, client = add.client, url = std::move(url),
                    checker_url = std::move(checker_url), post_id = add.record->post_id,
                    serial = add.serial] {
    platform::Thread::SetCurrentName("add query");
    Answer answer;
    try {
      answer.body = client->Get(url);
    } catch (const HttpError& e) {
      answer.reason = CheckerFailureReason(e.failure(), url, checker_url);
      // A cancel is the user's own doing, or the end's: no failure to log.
      if (e.failure().kind != HttpFailure::Kind::kCancelled) {
        LogCheckerFailure(post_id, url, answer.reason);
      }
    } catch (...) {
      answer.reason = "ошибка сети";
    }
    // The command joins this thread before it goes, so it is alive here; a call
    // still queued when it goes is dropped with it.
    QMetaObject::invokeMethod(
        this, [this, serial, answer = std::move(answer)] { Answered(serial, answer); },
        Qt::QueuedConnection);
  };
  try {
    add.query = std::thread(ask);
  } catch (const std::system_error&) {
    // No thread to ask with: the query failed, and the window must not stay waiting.
    Fail(kCannotConnect);
  }
}

void AddCommand::Answered(unsigned serial, const Answer& answer) {
  // The answer to an add that was cancelled meanwhile.
  if (!add_ || add_->serial != serial) return;
  add_->query.join();  // handing the answer over was its last act
  if (!answer.body) {
    Fail(kCannotConnect, answer.reason);
    return;
  }
  if (add_->step == PendingAdd::Step::kTitle) {
    std::optional<std::string> title = ReadTitleAnswer(*answer.body);
    if (!title) {
      Fail(kNoSuchPost);
      return;
    }
    SetField(add_->record->title, *title);
    add_->step = PendingAdd::Step::kCount;
    Ask();
    return;
  }
  std::optional<int32_t> replies = ReadAddCountAnswer(*answer.body);
  if (!replies) {
    Fail(kNoSuchPost);
    return;
  }
  const std::string session = add_->session;
  std::unique_ptr<SPostInfo> record = End();
  record->replies = *replies;
  if (!session.empty()) SetField(record->session, Trim(session));
  record->last_request = platform::Now();
  added_(std::move(record));
}

std::unique_ptr<SPostInfo> AddCommand::End() {
  std::unique_ptr<PendingAdd> add = std::move(add_);
  if (add->query.joinable()) add->query.join();
  emit Ended();
  return std::move(add->record);
}

void AddCommand::Fail(const char* message, const std::string& reason) {
  const int32_t post_id = add_->record->post_id;
  End();
  if (!reason.empty()) emit Refused(post_id, QString::fromStdString(reason));
  platform::ShowErrorBox(QString::fromUtf8(message));
}

// The end of the program does not wait for the checker.
void AddCommand::Cancel() {
  ++cancelled_;
  if (!add_) return;
  add_->client->Cancel();
  if (add_->query.joinable()) add_->query.join();
  add_->client->ClearCancel();
  End();
}
