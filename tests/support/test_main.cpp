// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/test_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <csignal>

#include "platform/thread.h"

namespace {

using SetUpFunction = void (*)();

// The local static is ready at the first call, so a namespace-scope object in another source file
// can register whatever the order of static initialisation.
SetUpFunction& RegisteredSetUp() {
  static SetUpFunction set_up = nullptr;
  return set_up;
}

}  // namespace

BeforeAnyThread::BeforeAnyThread(void (*set_up)()) {
  // One slot: a second registration replaces the first.
  RegisteredSetUp() = set_up;
}

int main(int argc, char** argv) {
  if (RegisteredSetUp()) RegisteredSetUp()();
  std::signal(SIGPIPE, SIG_IGN);  // a test server writing to a connection the client gave up
  ::testing::InitGoogleTest(&argc, argv);
  // Must precede the QApplication, whose constructor picks the platform plugin.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  platform::InstallSynchronizeWakeup();
  return RUN_ALL_TESTS();
}
