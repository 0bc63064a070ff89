// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>
#include <filesystem>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace {

// The real program, started in a folder of its own on the offscreen platform.
class Program {
 public:
  explicit Program(const std::filesystem::path& folder, const QStringList& arguments = {}) {
    process_.setWorkingDirectory(QString::fromStdString(folder.string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(NITEGLAZ_BINARY), arguments);
  }
  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool Started() { return process_.waitForStarted(10000); }
  void Signal(int sig) { ::kill(static_cast<pid_t>(process_.processId()), sig); }
  // The exit code, or -1 if it has not ended within the guard time.
  int Wait(int ms = 20000) {
    if (!process_.waitForFinished(ms) || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }
  bool Running() { return process_.state() == QProcess::Running; }

 private:
  QProcess process_;
};

// Waits until `path` exists: the program has got through its start-up.
bool WaitForFile(const std::filesystem::path& path) {
  for (int i = 0; i < 2000 && !std::filesystem::exists(path); ++i) {
    QThread::msleep(10);
  }
  return std::filesystem::exists(path);
}

}  // namespace

TEST(Program, TerminationSignalsEndItInOrderWithExitCodeZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempCurrentDir dir;
    Program program(dir.path());
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitForFile(dir / "setup.dat"));
    QThread::msleep(300);
    program.Signal(sig);
    EXPECT_EQ(program.Wait(), 0) << "signal " << sig;
    EXPECT_TRUE(std::filesystem::exists(dir / "posts.dat")) << "saved at exit, signal " << sig;
  }
}

TEST(Program, ASecondStartInTheSameFolderDefersToTheFirst) {
  TempCurrentDir dir;
  Program first(dir.path());
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(WaitForFile(dir / "setup.dat"));
  QThread::msleep(300);

  Program second(dir.path());
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_TRUE(first.Running());

  // Another folder is another watch list: it runs on its own.
  TempCurrentDir other;
  Program third(other.path());
  ASSERT_TRUE(third.Started());
  EXPECT_TRUE(WaitForFile(other / "setup.dat"));
  EXPECT_TRUE(third.Running());

  first.Signal(SIGTERM);
  third.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(third.Wait(), 0);
}

// The toolkit's own options, with one dash or two, are its business: the program runs.
TEST(Program, TheToolkitsOptionsAreTakenAndTheProgramRuns) {
  TempCurrentDir dir;
  Program program(dir.path(), {"-style", "fusion", "-reverse", "--qwindowtitle", "t",
                               "-stylesheet=", "-session", "abc"});
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitForFile(dir / "setup.dat"));
  QThread::msleep(300);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}
