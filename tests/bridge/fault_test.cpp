// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge as a process, against what would wedge or misuse it: its command
// line, its end at a signal whatever it is doing.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QStringList>
#include <chrono>
#include <string>

#include "support/process.h"
#include "support/server_process.h"

namespace {

using namespace std::chrono_literals;

TEST(BridgeProcess, VersionAndHelpPrintAndEnd) {
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const e2e::RunResult version = e2e::Run(NITEGLAZ_BRIDGE, {"--version"}, env);
  EXPECT_TRUE(version.finished);
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.toStdString(), "niteglaz-bridge " NITEGLAZ_VERSION "\n");
  const e2e::RunResult help = e2e::Run(NITEGLAZ_BRIDGE, {"-h"}, env);
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.startsWith("usage: niteglaz-bridge --forum URL")) << help.out.toStdString();
  EXPECT_EQ(e2e::Run(NITEGLAZ_BRIDGE, {"--forum"}, env).code, 2);
}

TEST(BridgeProcess, EachStopSignalEndsAnIdleBridgeAtOnce) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    ServerProcess bridge({NITEGLAZ_BRIDGE, "--forum", "http://127.0.0.1:9", "--port", "0"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bridge.Stop(signal), 0) << signal;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << signal;
  }
}

}  // namespace
