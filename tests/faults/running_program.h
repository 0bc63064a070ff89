// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The real program as a process in a folder of its own, for the faults that
// need its whole start, its signals and its exit.

#include <signal.h>

#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/desktop.h"
#include "support/program.h"

namespace faults {

using e2e::Child;
using e2e::WaitFor;

// The environment of a program started by a test: this one's, on the
// offscreen platform unless a display is given, with `runtime` (made 0700) as
// its private runtime folder.
inline QProcessEnvironment ProgramEnvironment(const std::filesystem::path& runtime,
                                              const QString& display = QString()) {
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
  env.remove("WAYLAND_DISPLAY");
  if (display.isEmpty()) {
    env.insert("QT_QPA_PLATFORM", "offscreen");
  } else {
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
  }
  return env;
}

// The program started in `folder`, its output in `log`; `prefix` runs it under
// another program (for instance "unshare -n").
inline std::unique_ptr<Child> StartProgram(const std::filesystem::path& folder,
                                           const QProcessEnvironment& env,
                                           const std::filesystem::path& log,
                                           const QStringList& prefix = {}) {
  QStringList args = prefix;
  args << QStringLiteral(NITEGLAZ_BINARY);
  const QString program = args.takeFirst();
  return std::make_unique<Child>(program, args, env, log, folder);
}

// True once the process catches SIGTERM: a signal sent now meets its handler,
// not the default action.
inline bool CatchesSignals(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
  }
  return false;
}

// (post_id, replies) of every record of a posts.dat, by default the current
// directory's, read without taking the file's lock.
inline std::vector<std::pair<int32_t, int32_t>> PostsOnDisk(const std::string& path = "posts.dat") {
  const std::string bytes = ReadBytes(path);
  std::vector<std::pair<int32_t, int32_t>> posts;
  for (size_t at = 0; at + kPostRecordSize <= bytes.size(); at += kPostRecordSize) {
    SPostInfo post{};
    DecodePostRecord(*reinterpret_cast<const unsigned char(*)[kPostRecordSize]>(&bytes[at]), post);
    posts.emplace_back(post.post_id, post.replies);
  }
  return posts;
}

}  // namespace faults
