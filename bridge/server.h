// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class Bridge;

// Where the bridge answers on its server: the checker (grid row 6) and the
// page script (grid row 11).
inline constexpr char kCheckerPath[] = "/checker";
inline constexpr char kPagePath[] = "/page";

// What one client may cost the server: no connection holds anything for long,
// and no request takes more memory than its bounds.
struct ServerLimits {
  // A connection silent for this long is closed (one that does not read its
  // answer too); and the next request's head must have come whole this long
  // after the connection's opening or its last answer.
  std::chrono::seconds idle{5};
  std::chrono::seconds head{10};
  int requests_per_connection = 1000;  // then the answer says "Connection: close"
  int connections = 64;
  size_t request_line = size_t{8} << 10;  // longer: 414
  size_t headers = size_t{64} << 10;      // more, all lines together: 431
};

// The bridge's HTTP server on 127.0.0.1, for the program and the user's own
// browser only: a request that names another host, or that comes from a page
// of another site, is refused before the forum is asked. Each connection has
// a thread of its own, so a slow client holds nobody else's.
class BridgeServer {
 public:
  using Log = std::function<void(const std::string& line)>;
  explicit BridgeServer(Bridge& bridge, const ServerLimits& limits = {}, Log log = {});
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free one) and serves from then on.
  // The port, or 0 when it cannot listen.
  int Listen(int port);
  // Blocks until Stop, then ends every connection; false when it never listened.
  bool Run();
  // From any thread: the bridge's questions under way end, and Run returns.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The headers of a request that tell who sent it; nothing for one not sent.
struct RequestSource {
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> fetch_site;  // Sec-Fetch-Site
};

// Whether the program or the user's own browser sent a request to the server
// on 127.0.0.1:`port`: its Host is 127.0.0.1 or localhost with that port (a
// rebound name is not), an Origin is the server's own, and the browser does
// not say it comes from a page of another site. A browser's own navigation, as
// when the program opens a topic, says "none".
bool FromOurOwn(int port, const RequestSource& source);

// The address of one of the scripts on 127.0.0.1:`port`.
std::string BridgeUrl(int port, const char* path);
