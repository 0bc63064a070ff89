// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A session bus of a test's own.

#include <filesystem>
#include <string>

#include "support/file_bytes.h"

namespace e2e {

// Writes `folder`/bus.conf: a session bus listening on `address` that starts no
// service on demand, so that every server a test meets is one it started.
// Returns the file's path, for dbus-daemon's --config-file.
inline std::filesystem::path WriteSessionBusConfig(const std::filesystem::path& folder,
                                                   const std::string& address) {
  std::filesystem::path config = folder / "bus.conf";
  WriteBytes(config.string(),
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <keep_umask/>\n"
             "  <listen>" +
                 address +
                 "</listen>\n"
                 "  <auth>EXTERNAL</auth>\n"
                 "  <policy context=\"default\">\n"
                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                 "    <allow eavesdrop=\"true\"/>\n"
                 "    <allow own=\"*\"/>\n"
                 "  </policy>\n"
                 "</busconfig>\n");
  return config;
}

}  // namespace e2e
