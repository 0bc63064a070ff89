#pragma once

#include "support/loopback_socket.h"

// A checker on 127.0.0.1 that misbehaves on purpose, written on raw POSIX
// sockets because an HTTP library will not send a wrong length, reset a
// connection or trickle bytes. It serves one connection at a time in a thread
// of its own. Every loop in it is bounded in count and in time, and it stops by
// itself when its lifetime runs out even if a test never stops it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace faults {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One accepted connection as a misbehaviour sees it. Every wait in it ends when
// the client has gone, the server stops, or the connection's own time is up.
class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stop, Clock::time_point deadline)
      : fd_(fd), stop_(stop), deadline_(deadline) {}

  // Sends all of `bytes`; false once the client has gone or time is up.
  bool Send(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      if (!Usable()) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if (p.revents & (POLLERR | POLLHUP)) {
        gone_ = true;
        return false;
      }
      ssize_t n =
          ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        gone_ = true;
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Waits `pause` unless the client goes first; false if it went or time is up.
  bool Pause(milliseconds pause) {
    const auto until = Clock::now() + pause;
    while (Clock::now() < until) {
      if (!Usable() || ClientClosed(20)) return false;
    }
    return true;
  }

  // Waits until the client closes the connection (or time is up).
  void WaitForClientToGo() {
    while (Usable() && !ClientClosed(20)) {
    }
  }

  // The connection is then closed with a reset (RST) instead of an orderly end.
  void ResetOnClose() { reset_ = true; }
  bool reset_on_close() const { return reset_; }

  // The server then reads the next request on this connection instead of
  // closing it (after a reply that keeps the connection alive).
  void KeepOpen() { keep_open_ = true; }
  // The requests read on this connection so far, the one in hand included.
  int requests() const { return requests_; }

 private:
  bool Usable() const { return !gone_ && !stop_.load() && Clock::now() < deadline_; }

  // True once the client has shut its end; waits at most `ms` for news.
  bool ClientClosed(int ms) {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return gone_ = true;
    char scratch[4096];
    ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return gone_ = true;
    }
    return false;  // more bytes from the client: ignored
  }

  int fd_;
  const std::atomic<bool>& stop_;
  Clock::time_point deadline_;
  bool gone_ = false;
  bool reset_ = false;
  bool keep_open_ = false;
  int requests_ = 0;
  friend class FaultServer;
};

// What the server does with one request, once it has read the request head.
using Behaviour = std::function<void(Connection&)>;

inline const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// A well-formed reply; unless it is kept alive, it asks the client to close
// the connection, so that each request meets its own behaviour on a fresh
// connection.
inline std::string Reply(int status, std::string_view body, std::string_view headers = {},
                         bool keep_alive = false) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  if (status != 204) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!keep_alive) reply += "Connection: close\r\n";
  reply += headers;
  reply += "\r\n";
  if (status != 204) reply += body;
  return reply;
}

// 200 with `body`, byte for byte.
inline Behaviour Body(std::string body) {
  return [body = std::move(body)](Connection& c) { c.Send(Reply(200, body)); };
}

// A bare status. A redirect names a place that would answer well, to show that
// it is not followed.
inline Behaviour Status(int status) {
  return [status](Connection& c) {
    std::string headers;
    if (status >= 300 && status < 400) headers = "Location: /forums/redirected?post_id=1&name\r\n";
    c.Send(Reply(status, status == 204 ? "" : "12", headers));
  };
}

// Answers "7" and keeps the connection for the next request, except that every
// second request on a connection meets `fault`: a kept-alive connection that
// goes wrong once it has been reused.
inline Behaviour EverySecondOnAConnection(Behaviour fault) {
  return [fault = std::move(fault)](Connection& c) {
    if (c.requests() % 2 == 0) {
      fault(c);
      return;
    }
    if (c.Send(Reply(200, "7", {}, true))) c.KeepOpen();
  };
}

// Accepts and never answers.
inline Behaviour Silent() {
  return [](Connection& c) { c.WaitForClientToGo(); };
}

// A good reply, one byte a second.
inline Behaviour OneBytePerSecond(std::string body) {
  return [reply = Reply(200, body)](Connection& c) {
    for (char byte : reply) {
      if (!c.Send(std::string_view(&byte, 1)) || !c.Pause(milliseconds(1000))) return;
    }
  };
}

// Half of the announced body, then a reset (SO_LINGER 0 close).
inline Behaviour ResetMidBody() {
  return [](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n1234567890");
    c.Pause(milliseconds(50));  // the client reads the first half before the reset
    c.ResetOnClose();
  };
}

// A body of 100 MB, with its length announced or ended by the close; the
// writing stops as soon as the client goes.
inline Behaviour HugeBody(bool announce_length) {
  return [announce_length](Connection& c) {
    constexpr size_t kTotal = size_t{100} << 20;
    std::string head = "HTTP/1.1 200 OK\r\n";
    head += announce_length ? "Content-Length: " + std::to_string(kTotal) + "\r\n"
                            : std::string("Connection: close\r\n");
    if (!c.Send(head + "\r\n")) return;
    const std::string block(64 * 1024, '7');
    for (size_t sent = 0; sent < kTotal; sent += block.size()) {
      if (!c.Send(block)) return;
    }
  };
}

// A Content-Length longer than the body, then an orderly close.
inline Behaviour LongerLengthThanBody(std::string body) {
  return [body = std::move(body)](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() + 100) + "\r\n\r\n" +
           body);
  };
}

// A chunked body made of `chunks` (which may hold NUL bytes).
inline Behaviour Chunked(std::vector<std::string> chunks) {
  return [chunks = std::move(chunks)](Connection& c) {
    std::string reply =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (const std::string& chunk : chunks) {
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      reply += size + chunk + "\r\n";
    }
    reply += "0\r\n\r\n";
    c.Send(reply);
  };
}

// The checker script at /forums/post_test.php: a title query (its address ends
// in "&name") meets `title`, every other request `count`.
class FaultServer {
 public:
  static constexpr milliseconds kLifetime{120000};
  static constexpr milliseconds kConnectionTime{30000};
  static constexpr int kMaxConnections = 5000;
  static constexpr size_t kMaxHead = 16 * 1024;

  FaultServer(Behaviour title, Behaviour count)
      : title_(std::move(title)), count_(std::move(count)) {
    listen_fd_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~FaultServer() {
    stop_.store(true);
    thread_.join();
    ::close(listen_fd_);
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string CheckerUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/forums/post_test.php";
  }
  // The request targets read so far, in order.
  std::vector<std::string> Targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  size_t Requests() const {
    std::lock_guard lock(mutex_);
    return targets_.size();
  }

 private:
  void Run() {
    const auto end = Clock::now() + kLifetime;
    for (int served = 0; served < kMaxConnections && !stop_.load() && Clock::now() < end;) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++served;
      Connection connection(fd, stop_, std::min(end, Clock::now() + kConnectionTime));
      while (Serve(fd, connection) && connection.keep_open_) connection.keep_open_ = false;
      if (connection.reset_on_close()) {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      ::close(fd);
    }
  }

  // Reads one request and meets it with its behaviour; false when none came.
  bool Serve(int fd, Connection& connection) {
    std::string head;
    const auto until = Clock::now() + milliseconds(5000);
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (stop_.load() || Clock::now() >= until || head.size() > kMaxHead) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      head.append(chunk, static_cast<size_t>(n));
    }
    ++connection.requests_;
    // "GET <target> HTTP/1.1"
    const size_t begin = head.find(' ') + 1;
    const std::string target = head.substr(begin, head.find(' ', begin) - begin);
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(target);
    }
    const bool title = target.size() >= 5 && target.compare(target.size() - 5, 5, "&name") == 0;
    const Behaviour& behaviour = title ? title_ : count_;
    if (behaviour) behaviour(connection);
    return true;
  }

  Behaviour title_, count_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

}  // namespace faults
