// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Running the real program and the tools around it in a test: processes that
// end with the test, tools run to their end, and waiting for a condition.

#include <signal.h>
#include <sys/prctl.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/file_bytes.h"

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The locale the tools print window names in; in "C" they print no Cyrillic.
inline constexpr char kLocale[] = "C.UTF-8";

// The tools that a test cannot do without; empty when all are there.
inline QStringList MissingTools(const QStringList& tools) {
  QStringList missing;
  for (const QString& tool : tools) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) missing << tool;
  }
  return missing;
}

// The environment of a tool or the program started by a test: the PATH, a
// locale that prints Cyrillic, `home`, and the sanitizer settings of the run,
// which reach an instrumented program; nothing else of the desktop the test runs in.
inline QProcessEnvironment BaseToolEnvironment(const std::filesystem::path& home) {
  QProcessEnvironment env;
  env.insert("PATH", QProcessEnvironment::systemEnvironment().value(
                         "PATH", "/usr/local/bin:/usr/bin:/bin"));
  env.insert("LANG", kLocale);
  env.insert("LC_ALL", kLocale);
  env.insert("HOME", QString::fromStdString(home.string()));
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const QString value = QProcessEnvironment::systemEnvironment().value(name);
    if (!value.isEmpty()) env.insert(name, value);
  }
  return env;
}

// Polls `done` every `step` until it holds or `limit` has passed.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds step = 100ms) {
  const auto end = Clock::now() + limit;
  const long max_rounds = limit / step + 2;
  for (long round = 0; round < max_rounds; ++round) {
    if (done()) return true;
    if (Clock::now() >= end) break;
    QThread::msleep(static_cast<unsigned long>(step.count()));
  }
  return done();
}

inline std::string ReadText(const std::filesystem::path& path) {
  return ReadBytes(path.string());
}

struct RunResult {
  bool finished = false;
  int code = -1;
  QString out;
};

// Runs a tool to its end without a shell, within `limit`.
inline RunResult Run(const QString& program, const QStringList& args,
                     const QProcessEnvironment& env, std::chrono::milliseconds limit = 20s) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(program, args);
  RunResult result;
  if (!process.waitForStarted(10000)) return result;
  if (!process.waitForFinished(static_cast<int>(limit.count()))) {
    process.kill();
    process.waitForFinished(5000);
    return result;
  }
  result.finished = process.exitStatus() == QProcess::NormalExit;
  result.code = process.exitCode();
  result.out = QString::fromUtf8(process.readAllStandardOutput());
  return result;
}

// Whether a process's log is begun anew or written on at its end (the programs
// of a benchmark share one).
enum class LogMode { kFresh, kAppend };

// A process that lives exactly as long as the object: stopped and reaped in
// every outcome, and killed by the kernel should the test itself die first.
class Child {
 public:
  Child(const QString& program, const QStringList& args, const QProcessEnvironment& env,
        const std::filesystem::path& log, const std::filesystem::path& folder = {},
        LogMode log_mode = LogMode::kFresh)
      : log_(log) {
    process_.setProcessEnvironment(env);
    if (!folder.empty()) process_.setWorkingDirectory(QString::fromStdString(folder.string()));
    process_.setStandardInputFile(QProcess::nullDevice());
    // Into a file, not a pipe that nobody reads while the test waits.
    process_.setStandardOutputFile(
        QString::fromStdString(log.string()),
        log_mode == LogMode::kAppend ? QIODevice::Append : QIODevice::Truncate);
    process_.setStandardErrorFile(QString::fromStdString(log.string()), QIODevice::Append);
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    started_at_ = Clock::now();
    process_.start(program, args);
    started_ = process_.waitForStarted(10000);
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Without an event loop QProcess learns of the end only when asked to wait.
  bool Running() {
    if (process_.state() == QProcess::NotRunning) return false;
    return !process_.waitForFinished(0);
  }
  qint64 Pid() const { return process_.processId(); }
  // When the start was asked for: what a start-up is timed from.
  Clock::time_point started_at() const { return started_at_; }
  // The exit code once it has ended by itself within `limit`; nullopt otherwise.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    if (!started_) return std::nullopt;
    if (process_.state() != QProcess::NotRunning &&
        !process_.waitForFinished(static_cast<int>(limit.count()))) {
      return std::nullopt;
    }
    if (process_.exitStatus() != QProcess::NormalExit) return std::nullopt;
    return process_.exitCode();
  }
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (process_.waitForFinished(5000)) return;
    process_.kill();
    process_.waitForFinished(5000);
  }
  std::string Log() const { return ReadText(log_); }

 private:
  QProcess process_;
  std::filesystem::path log_;
  Clock::time_point started_at_;
  bool started_ = false;
};

}  // namespace e2e
