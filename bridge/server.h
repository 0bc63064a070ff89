// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace httplib {
class Server;
}
class Bridge;

// Where the bridge answers on its server: the checker (grid row 6) and the
// page script (grid row 11).
inline constexpr char kCheckerPath[] = "/checker";
inline constexpr char kPagePath[] = "/page";
// The status page, for a browser.
inline constexpr char kStatusPath[] = "/";

// Sets `server` up for the program's kept-alive clients and routes the two
// scripts to `bridge`, which must outlive it.
void ServeBridge(httplib::Server& server, Bridge& bridge);

// The address of one of the scripts on 127.0.0.1:`port`.
std::string BridgeUrl(int port, const char* path);
