#include <gtest/gtest.h>

#include <QApplication>

#include "platform/thread.h"

// Window tests need an application object; they run on the offscreen platform.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Also when ctest lists the tests without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  platform::InstallSynchronizeWakeup();
  return RUN_ALL_TESTS();
}
