// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Test servers on 127.0.0.1, started and stopped by the test itself: the
// sockets, what every server shares, and a real HTTP server (cpp-httplib).

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

// The path of the checker script on every test server that plays one.
inline constexpr char kCheckerScriptPath[] = "/forums/post_test.php";

// A listening TCP socket on 127.0.0.1 at a free port, for test servers that must
// misbehave in ways an HTTP library will not. Throws when none can be had.
inline int ListenOnLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// A loopback port on which nothing listens: connections are refused. The socket
// stays bound for the rest of the process: a port given back could go to another
// test's server running at the same time, which would then count these requests.
inline int RefusingLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot bind on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Bound but never listening; not closed on purpose.
  return ntohs(addr.sin_port);
}

// The checker's address on such a port.
inline std::string ClosedPortCheckerUrl() {
  return "http://127.0.0.1:" + std::to_string(RefusingLoopbackPort()) + kCheckerScriptPath;
}

// A free loopback port and the thread that serves it until Stop. A server
// class starts it once it listens, and stops it in its own destructor, before
// its members go.
class LoopbackServer {
 public:
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The checker_url of a checker on this server.
  std::string CheckerUrl() const { return Url(kCheckerScriptPath); }

 protected:
  LoopbackServer() = default;
  ~LoopbackServer() = default;

  // `serve` runs in the server's thread and returns once the server is told to stop.
  void StartServing(int port, std::function<void()> serve) {
    port_ = port;
    thread_ = std::thread(std::move(serve));
  }
  // `interrupt` tells `serve` to return; then the thread is joined. Once only.
  void StopServing(const std::function<void()>& interrupt) {
    if (!thread_.joinable()) return;
    interrupt();
    thread_.join();
  }

 private:
  int port_ = 0;
  std::thread thread_;
};

// cpp-httplib's server on a free loopback port. Register handlers on `server`
// before Start(). Destroy every client that talks to it first: an idle
// kept-alive connection holds a worker until it closes.
class HttplibServer : public LoopbackServer {
 public:
  HttplibServer() {
    // Without TCP_NODELAY every reused connection waits ~40 ms on delayed ACKs.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(2);
  }
  ~HttplibServer() { Stop(); }

  void Start() {
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot bind a loopback port");
    StartServing(port, [this] { server.listen_after_bind(); });
    for (int i = 0; !server.is_running(); ++i) {
      if (i == 5000) throw std::runtime_error("the loopback server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void Stop() {
    StopServing([this] { server.stop(); });
  }

  httplib::Server server;
};
