// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The real program's folder in an end-to-end test: setup.dat pointing at a
// loopback checker, a stand-in browser that notes what it is asked to open, and
// private settings folders, so that nothing of the machine's desktop takes part.

#include <sys/stat.h>

#include <QProcessEnvironment>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/forum_data.h"
#include "core/setup_info.h"
#include "support/fake_checker.h"
#include "support/file_bytes.h"
#include "support/settings.h"

namespace e2e {

// The forum's page script on the checker's server.
inline std::string ForumUrl(const FakeChecker& checker) {
  return "http://127.0.0.1:" + std::to_string(checker.port()) + "/forums/index.php";
}

// setup.dat in the current folder: the loopback checker, a poll every second and
// the forum's address.
inline bool WriteSetup(const FakeChecker& checker) {
  return SaveSetupRows({{kCheckerUrlRow, checker.CheckerUrl()},
                        {kIntervalRow, "1"},
                        {kForumUrlRow, ForumUrl(checker)}});
}

// `dir`/log-browser: stands in for the browser and appends each address it is
// asked to open to `dir`/browser.log.
inline bool WriteBrowser(const std::filesystem::path& dir) {
  const std::string script =
      "#!/bin/sh\n"
      "# Stands in for a browser: notes the address it was asked to open.\n"
      "printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/browser.log\"\n";
  WriteBytes((dir / "log-browser").string(), script);
  return ::chmod((dir / "log-browser").c_str(), 0755) == 0;
}

inline std::filesystem::path BrowserLog(const std::filesystem::path& dir) {
  return dir / "browser.log";
}

// The browser is the stand-in, and settings, data and cache folders are private:
// no browser registered for http on this machine takes the address before
// $BROWSER does.
inline void UsePrivateDesktopFolders(QProcessEnvironment& env, const std::filesystem::path& dir) {
  env.insert("BROWSER", QString::fromStdString((dir / "log-browser").string()));
  for (const char* name : {"config", "data", "cache", "etc"}) {
    std::filesystem::create_directories(dir / "xdg" / name);
  }
  const auto xdg = [&](const char* name) {
    return QString::fromStdString((dir / "xdg" / name).string());
  };
  env.insert("XDG_CONFIG_HOME", xdg("config"));
  env.insert("XDG_DATA_HOME", xdg("data"));
  env.insert("XDG_CACHE_HOME", xdg("cache"));
  env.insert("XDG_DATA_DIRS", xdg("data"));
  env.insert("XDG_CONFIG_DIRS", xdg("etc"));
}

// The program's environment on an X desktop whose tools see `desktop`: the
// xcb platform, the private folders of UsePrivateDesktopFolders and a runtime
// folder of its own in `dir`.
inline QProcessEnvironment XProgramEnvironment(QProcessEnvironment desktop,
                                               const std::filesystem::path& dir) {
  desktop.insert("QT_QPA_PLATFORM", "xcb");
  UsePrivateDesktopFolders(desktop, dir);
  std::filesystem::create_directories(dir / "xdg" / "run");
  std::filesystem::permissions(dir / "xdg" / "run", std::filesystem::perms::owner_all);
  desktop.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir / "xdg" / "run").string()));
  return desktop;
}

// A 32-bit field of a posts.dat record, stored little-endian.
inline int32_t Int32At(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + static_cast<size_t>(i)));
  }
  return static_cast<int32_t>(value);
}

}  // namespace e2e
