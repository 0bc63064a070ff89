// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A server on 127.0.0.1 written on raw POSIX sockets, for what an HTTP library
// will not do: send a wrong length, reset a connection, trickle bytes, or show
// a request head byte for byte. It serves one connection at a time in a thread
// of its own. Every loop in it is bounded in count and in time, and it stops by
// itself when its lifetime runs out even if a test never stops it.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/loopback_server.h"

// One accepted connection as a misbehaviour sees it. Every wait in it ends when
// the client has gone, the server stops, or the connection's own time is up.
class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stop, std::chrono::steady_clock::time_point deadline)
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
  bool Pause(std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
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
  // The head of the request in hand, up to and including its empty line, and
  // its target ("/forums/post_test.php?post_id=1&name").
  const std::string& head() const { return head_; }
  const std::string& target() const { return target_; }

 private:
  bool Usable() const {
    return !gone_ && !stop_.load() && std::chrono::steady_clock::now() < deadline_;
  }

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
  std::chrono::steady_clock::time_point deadline_;
  bool gone_ = false;
  bool reset_ = false;
  bool keep_open_ = false;
  int requests_ = 0;
  std::string head_, target_;
  friend class RawServer;
};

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

// What the server does with each request, once it has read its head: it
// answers (or not) through the connection, which is closed afterwards unless
// the handler keeps it open for the next request.
using Handler = std::function<void(Connection&)>;

class RawServer : public LoopbackServer {
 public:
  static constexpr std::chrono::milliseconds kLifetime{120000};
  static constexpr std::chrono::milliseconds kConnectionTime{30000};
  static constexpr std::chrono::milliseconds kHeadTime{5000};
  static constexpr int kMaxConnections = 5000;
  static constexpr size_t kMaxHead = size_t{16} * 1024;

  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    int port = 0;
    listen_fd_ = ListenOnLoopback(&port);
    StartServing(port, [this] { Run(); });
  }
  ~RawServer() {
    StopServing([this] { stop_.store(true); });
    ::close(listen_fd_);
  }

  // The request heads read so far, in order, and their targets.
  std::vector<std::string> Heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  std::vector<std::string> Targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  size_t Requests() const {
    std::lock_guard lock(mutex_);
    return targets_.size();
  }
  int Connections() const { return connections_.load(); }

 private:
  void Run() {
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    for (int served = 0;
         served < kMaxConnections && !stop_.load() && std::chrono::steady_clock::now() < end;) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++served;
      ++connections_;
      Connection connection(fd, stop_,
                            std::min(end, std::chrono::steady_clock::now() + kConnectionTime));
      std::string buffer;
      while (Serve(fd, connection, buffer) && connection.keep_open_) connection.keep_open_ = false;
      if (connection.reset_on_close()) {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      ::close(fd);
    }
  }

  // Reads one request and meets it with the handler; false when none came.
  // `buffer` keeps what the client sent beyond the head, for the next request.
  bool Serve(int fd, Connection& connection, std::string& buffer) {
    const auto until = std::chrono::steady_clock::now() + kHeadTime;
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (stop_.load() || std::chrono::steady_clock::now() >= until || buffer.size() > kMaxHead)
        return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    ++connection.requests_;
    connection.head_ = buffer.substr(0, end + 4);
    buffer.erase(0, end + 4);
    // "GET <target> HTTP/1.1"
    const std::string& head = connection.head_;
    const size_t begin = head.find(' ') + 1;
    connection.target_ = head.substr(begin, head.find(' ', begin) - begin);
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(connection.head_);
      targets_.push_back(connection.target_);
    }
    if (handler_) handler_(connection);
    return true;
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_, targets_;
};
