// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/application.h"

#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "app/main.h"
#include "core/data_lock.h"
#include "core/files.h"
#include "platform/desktop.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/thread.h"
#include "site/http_client.h"
#include "windows/hint_unit.h"
#include "windows/postid_unit.h"

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(std::current_exception());
  }
  return false;
}

void ShowException(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    platform::ShowErrorBox(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    platform::ShowErrorBox(QString());
  }
}

namespace {

// The longest the end waits for the listener: its request in flight, then its
// hand-over. Only a listener that can no longer be served waits this long.
const std::chrono::milliseconds kListenerStopLimit =
    HttpLimits().timeout + std::chrono::milliseconds(2000);

// A signal ends the program wherever it stands: an open box or dialog is
// closed first, since its own loop would hold the end until Ok; then the end
// runs from the message loop as "Выход" does.
bool signalled_before_window = false;

void EndOnSignal() {
  platform::CloseModalWindows();
  if (mainWnd) {
    QTimer::singleShot(0, mainWnd, [] { mainWnd->N1Click(); });
  } else {
    // The window is still being made (an error box of its start-up was up):
    // the end waits for it.
    signalled_before_window = true;
  }
}

[[noreturn]] void EndNow() {
  std::fflush(nullptr);
  std::_Exit(1);
}

// The toolkit ends the process with exit() when the display connection breaks,
// and no close handler runs then: the list is saved here instead.
void FinishAtExit() {
  if (!mainWnd) return;
  if (!platform::IsMainThread()) {
    // The main thread runs on meanwhile: the lock keeps it from freeing the
    // list under this save.
    std::lock_guard lock(data_lock);
    if (mainWnd && !mainWnd->closed()) SavePosts(*mainWnd);
    return;
  }
  // The rest of the process's teardown would race the listener.
  if (!mainWnd->FinishUnclosed(kListenerStopLimit)) EndNow();
}

}  // namespace

int RunNiteglaz(int& argc, char** argv) {
  platform::ChooseDefaultPlatform();
  Application app(argc, argv);
  platform::ForgetDefaultPlatform();
  // The program lives in the tray: hiding or closing its last window does not end it.
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName(QStringLiteral("niteglaz"));
  app.setDesktopFileName(QStringLiteral("niteglaz"));
  platform::InstallSynchronizeWakeup();
  platform::InstallExitSignalHandlers(&app, EndOnSignal);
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
  try {
    mainWnd = new TmainWnd();
    std::atexit(FinishAtExit);
    QObject::connect(&instance, &platform::SingleInstance::activationRequested, mainWnd,
                     [] { mainWnd->RestoreFromTray(); });
    PostIdWnd = new TPostIdWnd(mainWnd);
    HintWnd = new THintWnd();
    if (signalled_before_window) QTimer::singleShot(0, mainWnd, [] { mainWnd->N1Click(); });
    if (!mainWnd->terminate_requested()) {
      mainWnd->show();
      app.exec();
    }
  } catch (...) {
    ShowException(std::current_exception());
  }
  // The message loop may have ended without "Выход" (the session ended it, an
  // exception escaped): the list is saved all the same.
  if (mainWnd && !mainWnd->FinishUnclosed(kListenerStopLimit)) EndNow();
  TmainWnd* window = nullptr;
  {
    // An exit() from another thread reads mainWnd under the lock.
    std::lock_guard lock(data_lock);
    window = mainWnd;
    mainWnd = nullptr;
  }
  delete HintWnd;
  HintWnd = nullptr;
  delete window;  // also deletes PostIdWnd, its child
  PostIdWnd = nullptr;
  return 0;
}
