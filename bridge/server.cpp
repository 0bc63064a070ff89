// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/server.h"

#include <httplib.h>

#include "bridge/bridge.h"

namespace {

void Send(const BridgeAnswer& answer, httplib::Response& res) {
  res.status = answer.status;
  if (!answer.location.empty()) res.set_header("Location", answer.location);
  // Every answer is live: neither the program nor a browser may keep one.
  res.set_header("Cache-Control", "no-store");
  res.set_content(answer.body, answer.content_type.c_str());
}

}  // namespace

void ServeBridge(httplib::Server& server, Bridge& bridge) {
  // Without TCP_NODELAY every reused connection waits ~40 ms on delayed ACKs;
  // the listener asks over one connection for a whole pass.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(100000);
  server.set_payload_max_length(size_t{64} * 1024);
  // Requests wait their turn upstream one by one; a few workers are plenty.
  server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  // The library's default adds SO_REUSEPORT, which would let a second bridge
  // share a port that is taken; keep only what a quick restart needs.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.Get(kCheckerPath, [&bridge](const httplib::Request& req, httplib::Response& res) {
    Send(bridge.Checker(req.params), res);
  });
  server.Get(kPagePath, [&bridge](const httplib::Request& req, httplib::Response& res) {
    Send(bridge.Page(req.params), res);
  });
  // The user's own browser: what the bridge reads, and why a topic fails.
  server.Get(kStatusPath, [&bridge](const httplib::Request&, httplib::Response& res) {
    Send(bridge.Status(), res);
  });
}

std::string BridgeUrl(int port, const char* path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}
