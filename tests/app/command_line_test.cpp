// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>

#include "support/temp_dir.h"

namespace {

// The real program with `arguments`, run to its end in `folder`, which is also its
// home, its runtime folder and its cache. A platform that does not exist makes an
// application object fail loudly: the informational arguments must be answered
// before there is one.
struct Outcome {
  // Stays -1, with both texts empty, when the program crashed, hung or did not start, so a test
  // that expects 0, 1 or 2 fails on its exit code check.
  int exit_code = -1;
  QString out;
  QString err;
};
// Each setting is one NAME=value string. A list passed in replaces the default one, so an empty
// list leaves the platform unset too.
Outcome RunProgram(const std::filesystem::path& folder, const QStringList& arguments,
                   const QString& stdout_file = QString(),
                   const QStringList& environment = {"QT_QPA_PLATFORM=no-such-platform"}) {
  QProcess process;
  const QString dir = QString::fromStdString(folder.string());
  process.setWorkingDirectory(dir);
  QProcessEnvironment env;
  // The environment is built from nothing: DISPLAY, WAYLAND_DISPLAY and QT_* of the session
  // running the tests do not reach the program unless a test names them. The sanitizer options go
  // through so that an instrumented build keeps its settings.
  for (const char* name :
       {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (qEnvironmentVariableIsSet(name)) env.insert(name, qEnvironmentVariable(name));
  }
  // Whatever is written to the home, runtime or cache folder then lands where IsEmptyFolder looks.
  env.insert("HOME", dir);
  env.insert("XDG_RUNTIME_DIR", dir);
  env.insert("XDG_CACHE_HOME", dir);
  for (const QString& setting : environment) {
    // Everything after the first '=' is the value, so "A=b=c" sets A to "b=c".
    env.insert(setting.section('=', 0, 0), setting.section('=', 1));
  }
  process.setProcessEnvironment(env);
  // With stdout sent to a file there is nothing left to read from the process, and out stays
  // empty.
  if (!stdout_file.isEmpty()) process.setStandardOutputFile(stdout_file);
  process.start(QStringLiteral(NITEGLAZ_BINARY), arguments);
  Outcome run;
  // A run that takes over 20 s is killed and waited for, so that it does not outlive the test's
  // folder.
  if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    process.waitForFinished(5000);
    return run;
  }
  run.exit_code = process.exitCode();
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// An iterator over a folder without entries equals the end iterator. Hidden files count as
// entries; only "." and ".." are skipped.
bool IsEmptyFolder(const std::filesystem::path& folder) {
  return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

}  // namespace

TEST(CommandLine, HelpAndVersionPrintAndEndWithoutTouchingAnyFile) {
  struct Case {
    QStringList arguments;
    QString begins;
  };
  const QString version = QStringLiteral("niteglaz " NITEGLAZ_VERSION "\n");
  // In the last row "fusion" is the value of -style, not an argument of its own, and -version
  // comes before --help.
  const Case cases[] = {
      {{"--help"}, "Usage: niteglaz [--help | --version] [toolkit options]\n"},
      {{"-h"}, "Usage: niteglaz [--help | --version] [toolkit options]\n"},
      {{"--version"}, version},
      {{"-style", "fusion", "-version", "--help"}, version},  // the first of them counts
  };
  for (const Case& c : cases) {
    TempCurrentDir dir;
    const Outcome run = RunProgram(dir.path(), c.arguments);
    const QString shown = c.arguments.join(' ');
    EXPECT_EQ(run.exit_code, 0) << shown.toStdString() << "\n" << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(c.begins)) << shown.toStdString() << ":\n"
                                              << run.out.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(IsEmptyFolder(dir.path())) << shown.toStdString();
  }
}

TEST(CommandLine, AnAnswerThatCannotBeWrittenIsAFailure) {
  TempCurrentDir dir;
  // Opening /dev/full succeeds but each write to it fails as if the disk were full.
  const Outcome run = RunProgram(dir.path(), {"--version"}, "/dev/full");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.contains("cannot write")) << run.err.toStdString();
}

// Neither ours nor the toolkit's: a short usage, code 2, and nothing made. The
// platform named cannot start, so nothing may be tried before the check.
TEST(CommandLine, AnArgumentThatIsNeitherOursNorTheToolkitsGetsTheUsage) {
  // In the last row -reverse and -style=x pass as the toolkit's, so 'y' is the first one refused,
  // and the --help after it does not rescue the run.
  const struct {
    QStringList arguments;
    QString says;
  } cases[] = {
      {{"777"}, "unknown argument '777'"},
      {{"-x"}, "unknown option 'x'"},
      {{"--helpful"}, "unknown option 'helpful'"},
      {{"-platform"}, "missing value after '-platform'"},
      {{"-reverse", "-style=x", "y", "--help"}, "unknown argument 'y'"},
  };
  for (const auto& [arguments, says] : cases) {
    const std::string shown = arguments.join(' ').toStdString();
    TempCurrentDir dir;
    const Outcome run = RunProgram(dir.path(), arguments);
    EXPECT_EQ(run.exit_code, 2) << shown << "\n" << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << shown;
    // The complaint must come first on stderr, so a toolkit message printed ahead of it fails the
    // test.
    EXPECT_TRUE(run.err.startsWith("niteglaz: " + says + "\n")) << shown << ":\n"
                                                                << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("Usage: niteglaz")) << shown;
    EXPECT_TRUE(IsEmptyFolder(dir.path())) << shown;
  }
}

// No display, or one that cannot be opened: one line, code 1, no core dump,
// nothing written.
TEST(CommandLine, WithoutADisplayItSaysSoInOneLine) {
  // A running X server n normally has a socket Xn or a lock file .Xn-lock; the search goes up from
  // 200 until neither exists. If only 200 is taken, the display is ":201".
  int dead = 200;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(dead)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(dead) + "-lock")) {
    ++dead;
  }
  const QString dead_display = QStringLiteral(":%1").arg(dead);
  const struct {
    QStringList environment;
    QString line;
  } cases[] = {
      {{},
       "niteglaz: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; start it in an X11 "
       "or Wayland desktop session\n"},
      {{"DISPLAY=" + dead_display},
       "niteglaz: cannot open the display: could not connect to display " + dead_display + "\n"},
      {{"QT_QPA_PLATFORM=no-such-platform"},
       "niteglaz: cannot open the display: no platform plugin could be started "
       "(QT_QPA_PLATFORM=no-such-platform)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment.join(' ').toStdString());
    TempCurrentDir dir;
    const Outcome run = RunProgram(dir.path(), {}, QString(), c.environment);
    EXPECT_EQ(run.exit_code, 1) << "a crash or a hang";
    // The whole of stderr is compared, so an extra line from the toolkit fails the case too.
    EXPECT_EQ(run.err, c.line);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(IsEmptyFolder(dir.path()));
  }
}
