// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/application.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/main.h"
#include "core/data_lock.h"
#include "core/files.h"
#include "listener/listener_thread_unit.h"
#include "platform/desktop.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/stop_signal.h"
#include "platform/thread.h"
#include "site/http_client.h"
#include "windows/hint_unit.h"
#include "windows/notices.h"
#include "windows/postid_unit.h"

namespace {

// The toolkit's application object: an exception that escapes an event handler
// is shown in an error box, and the program goes on.
class ExceptionBoxApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      ShowException(std::current_exception());
    }
    return false;
  }
};

// The longest the end waits for the listener: its request in flight, then its
// hand-over. Only a listener that can no longer be served waits this long.
const std::chrono::milliseconds kListenerStopLimit =
    HttpLimits().timeout + std::chrono::milliseconds(2000);

// The one application object, once its main window is made; written by the
// main thread under data_lock, which an exit() from another thread takes.
Application* running = nullptr;
// A signal came while the main window was still being made.
bool signalled_before_window = false;

[[noreturn]] void EndNow() {
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void ShowException(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    platform::ShowErrorBox(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    platform::ShowErrorBox(QString());
  }
}

Application::Application() : window_(std::make_unique<TmainWnd>(*this)) {
  // The toolkit runs the form's create event once the form is made.
  try {
    window_->FormCreate();
  } catch (...) {
    ShowException(std::current_exception());
  }
  std::lock_guard lock(data_lock);
  running = this;
  mainWnd = window_.get();
}

Application::~Application() {
  // A listener still running here means the close handlers never ran (the
  // program ended early): stop it before the data it uses goes.
  window_->EndCommands();
  StopListenerWithin(std::chrono::milliseconds::max());
  {
    std::lock_guard lock(data_lock);
    if (running == this) {
      running = nullptr;
      mainWnd = nullptr;
    }
  }
  if (hint_) {
    HintWnd = nullptr;
    hint_.reset();
    PostIdWnd = nullptr;  // the main window's child: it goes with it
  }
  window_.reset();
}

void Application::Exec() {
  PostIdWnd = new TPostIdWnd(window_.get());
  hint_ = std::make_unique<THintWnd>();
  HintWnd = hint_.get();
  if (signalled_before_window) QTimer::singleShot(0, window_.get(), [this] { window_->N1Click(); });
  if (window_->terminate_requested()) return;
  window_->show();
  QCoreApplication::exec();
}

void Application::StartListener() {
  stop_signal = std::make_shared<platform::StopSignal>();
  listener_thread = std::make_unique<CListenerThread>(true, stop_signal, *window_);
  // The notice window, or natively on Wayland the desktop's notification service.
  if (!notices_) notices_ = std::make_unique<Notices>();
  listener_thread->ShowNoticesThrough(
      [notices = notices_.get()](const std::string& address, const std::string& message,
                                 bool clickable, std::function<void()> opened) {
        notices->Show(address, message, clickable, std::move(opened));
      });
  listener_thread->SaveAfterChangingPasses([this] { SavePosts(*window_); });
  listener_thread->ReportUnreachable(
      [this](std::optional<platform::DateTime> since) { window_->CheckerUnreachable(since); });
  listener_thread->ReportFailures([this](const CListenerThread::PassFailures& failures) {
    window_->CheckerFailures(failures.failed, failures.asked, failures.first_reason);
  });
  listener_thread->Resume();
}

void Application::StopListener() {
  StopListenerWithin(std::chrono::milliseconds::max());
}

bool Application::StopListenerWithin(std::chrono::milliseconds limit) {
  if (listener_thread) {
    listener_thread->Terminate();
    // The answer in flight is still stored, handed over and shown.
    if (!platform::AcquireServingSynchronize(*stop_signal, limit)) return false;
    stop_signal->Release();
    listener_thread->WaitFor();
    listener_thread.reset();
  }
  stop_signal.reset();
  return true;
}

void Application::SettingsSaved() {
  if (listener_thread) listener_thread->CutWaitShort();
}

void Application::SaveAndFreePosts() {
  SavePosts(*window_);
  // The listener has ended; only an exit() from another thread could still
  // reach the records, and it checks closed_ under the lock.
  std::lock_guard lock(data_lock);
  closed_ = true;
  window_->FreePosts();
}

bool Application::FinishUnclosed(std::chrono::milliseconds listener_limit) {
  if (closed_ || window_->terminate_requested()) return true;
  window_->EndCommands();
  // The display may be gone: the last answers are stored, not shown.
  if (listener_thread) listener_thread->StopShowing();
  if (!StopListenerWithin(listener_limit)) {
    SavePosts(*window_);
    return false;
  }
  // Not the window's close: with the display gone, the toolkit's quit would
  // close windows on a dead connection.
  SaveAndFreePosts();
  return true;
}

// A signal ends the program wherever it stands: an open box or dialog is
// closed first, since its own loop would hold the end until Ok; then the end
// runs from the message loop as "Выход" does.
void Application::EndOnSignal() {
  platform::CloseModalWindows();
  if (running) {
    TmainWnd* window = running->window_.get();
    QTimer::singleShot(0, window, [window] { window->N1Click(); });
  } else {
    // The window is still being made (an error box of its start-up was up):
    // the end waits for it.
    signalled_before_window = true;
  }
}

// No close handler runs on this path: the list is saved here instead.
void Application::FinishAtExit() {
  if (!platform::IsMainThread()) {
    // The main thread runs on meanwhile: the lock keeps it from freeing the
    // list, or the application object, under this save.
    std::lock_guard lock(data_lock);
    if (running && !running->closed_) SavePosts(*running->window_);
    return;
  }
  // The rest of the process's teardown would race the listener.
  if (running && !running->FinishUnclosed(kListenerStopLimit)) EndNow();
}

int RunNiteglaz(int& argc, char** argv) {
  platform::ChooseDefaultPlatform();
  ExceptionBoxApplication toolkit(argc, argv);
  platform::ForgetDefaultPlatform();
  // The program lives in the tray: hiding or closing its last window does not end it.
  toolkit.setQuitOnLastWindowClosed(false);
  toolkit.setApplicationName(QStringLiteral("niteglaz"));
  toolkit.setDesktopFileName(QStringLiteral("niteglaz"));
  platform::InstallSynchronizeWakeup();
  platform::InstallExitSignalHandlers(&toolkit, &Application::EndOnSignal);
  platform::SingleInstance instance;
  switch (instance.Claim()) {
    case platform::SingleInstance::Result::kOurs:
      break;
    case platform::SingleInstance::Result::kDeferred:
      return 0;  // the copy already running here came forward
    case platform::SingleInstance::Result::kNoAnswer: {
      // Running beside it could lose either's changes.
      const QString text =
          QStringLiteral("нитеглаз уже работает с этой папкой, но его окно не отвечает.");
      std::fprintf(stderr, "niteglaz: %s\n", text.toLocal8Bit().constData());
      platform::ShowErrorBox(text);
      return 1;
    }
  }
  std::unique_ptr<Application> program;
  try {
    program = std::make_unique<Application>();
    std::atexit(&Application::FinishAtExit);
    TmainWnd* window = &program->window();
    QObject::connect(&instance, &platform::SingleInstance::activationRequested, window,
                     [window] { window->RestoreFromTray(); });
    program->Exec();
  } catch (...) {
    ShowException(std::current_exception());
  }
  // The message loop may have ended without "Выход" (the session ended it, an
  // exception escaped): the list is saved all the same.
  if (program && !program->FinishUnclosed(kListenerStopLimit)) EndNow();
  return 0;
}
