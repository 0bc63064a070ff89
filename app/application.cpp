#include "app/application.h"

#include <exception>

#include "app/main.h"
#include "platform/desktop.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "platform/thread.h"
#include "windows/hint_unit.h"
#include "windows/postid_unit.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(std::current_exception());
  }
  return false;
}

void ShowException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    platform::ShowErrorBox(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    platform::ShowErrorBox(QString());
  }
}

int RunNiteglaz(int& argc, char** argv) {
  platform::ChooseDefaultPlatform();
  TApplication app(argc, argv);
  platform::ForgetDefaultPlatform();
  // The program lives in the tray: hiding or closing its last window does not end it.
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName(QStringLiteral("niteglaz"));
  app.setDesktopFileName(QStringLiteral("niteglaz"));
  platform::InstallSynchronizeWakeup();
  platform::SingleInstance instance;
  if (!instance.Claim()) return 0;  // the copy already running here came forward
  try {
    mainWnd = new TmainWnd();
    QObject::connect(&instance, &platform::SingleInstance::activationRequested, mainWnd,
                     [] { mainWnd->RestoreFromTray(); });
    PostIdWnd = new TPostIdWnd(mainWnd);
    HintWnd = new THintWnd();
    if (!mainWnd->terminate_requested()) {
      mainWnd->show();
      app.exec();
    }
  } catch (...) {
    ShowException(std::current_exception());
  }
  delete HintWnd;
  HintWnd = nullptr;
  delete mainWnd;  // also deletes PostIdWnd, its child
  mainWnd = nullptr;
  PostIdWnd = nullptr;
  return 0;
}
