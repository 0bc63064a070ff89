// The main thread of the listener tests: an application object on the offscreen
// platform (table rows belong to a Qt model), the Synchronize queue's main thread, and a
// test clock that moves one second on every reading.

#include <gtest/gtest.h>

#include <QApplication>
#include <csignal>

#include "platform/thread.h"
#include "test_clock.h"

std::atomic<int64_t> test_clock_ticks{0};

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a server writing to a connection the client gave up
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::SetMainThread();
  // Set once, before any thread runs: the listener reads it in its own thread.
  platform::SetClockForTest([] { return TestClockTime(test_clock_ticks.fetch_add(1) + 1); });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
