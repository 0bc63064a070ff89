// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/upstream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Beside the request line and the headers, what MHD keeps of a request in the
// same per-connection memory: the header records and the answer's head. A
// head that does not fit is answered 431 (or 414) by MHD itself.
constexpr size_t kConnectionMemorySpare = size_t{48} << 10;
// Refusals are logged once in so long at most: a page could send thousands.
constexpr std::chrono::seconds kRefusalLogGap{10};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One client connection. Its own thread alone touches the request fields; the
// reaper reads `busy` and `deadline` under the server's lock.
struct Connection {
  int fd = -1;
  Clock::time_point deadline;  // for the next request's head, while not busy
  bool busy = false;           // a head arrived whole: it is being answered
  bool cut = false;            // the reaper ended it
  bool answered = false;       // the current request reached the handler
  int requests = 0;
  size_t uri_length = 0;
};

BridgeAnswer Refusal(int status, const std::string& why) {
  return {status, "text/plain; charset=utf-8", why + "\n", {}};
}

}  // namespace

bool FromOurOwn(int port, const RequestSource& source) {
  const std::string p = std::to_string(port);
  if (!source.host) return false;
  const std::string host = Lower(*source.host);
  // A browser leaves the port out where it is the scheme's own.
  const bool default_port = port == 80;
  if (host != "127.0.0.1:" + p && host != "localhost:" + p &&
      !(default_port && (host == "127.0.0.1" || host == "localhost"))) {
    return false;
  }
  if (source.origin) {
    const std::string origin = Lower(*source.origin);
    if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p &&
        !(default_port && (origin == "http://127.0.0.1" || origin == "http://localhost"))) {
      return false;
    }
  }
  return !source.fetch_site || Lower(*source.fetch_site) != "cross-site";
}

std::string BridgeUrl(int port, const char* path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

struct BridgeServer::Impl {
  Impl(Bridge& b, const ServerLimits& l, Log g) : bridge(b), limits(l), log(std::move(g)) {}

  Bridge& bridge;
  const ServerLimits limits;
  const Log log;
  int port = 0;
  MHD_Daemon* daemon = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  std::set<Connection*> connections;
  bool stop_asked = false;
  bool reaper_done = false;
  std::thread reaper;
  Clock::time_point last_refusal_log{};

  // Ends the connections whose next head has not come whole in time. Sleeps
  // while there is nothing to wait for.
  void Reap() {
    std::unique_lock lock(mutex);
    while (!reaper_done) {
      const Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      for (Connection* c : connections) {
        if (c->busy || c->cut) continue;
        if (c->deadline <= now) {
          // The socket stays open until MHD has been told the connection closed
          // (under this lock), so this never reaches another connection's.
          ::shutdown(c->fd, SHUT_RDWR);
          c->cut = true;
        } else {
          next = std::min(next, c->deadline);
        }
      }
      if (next == Clock::time_point::max()) {
        changed.wait(lock);
      } else {
        changed.wait_until(lock, next);
      }
    }
  }

  void WaitForHead(Connection* c) {
    {
      std::lock_guard lock(mutex);
      c->busy = false;
      c->deadline = Clock::now() + limits.head;
    }
    changed.notify_all();
  }

  void LogRefusal(const std::string& line) {
    if (!log) return;
    {
      std::lock_guard lock(mutex);
      const Clock::time_point now = Clock::now();
      if (last_refusal_log != Clock::time_point{} && now - last_refusal_log < kRefusalLogGap) {
        return;
      }
      last_refusal_log = now;
    }
    log(line);
  }

  BridgeAnswer Route(MHD_Connection* mc, const Connection& c, std::string_view path) {
    if (c.uri_length > limits.request_line) return Refusal(414, "the address is too long");
    struct Seen {
      RequestSource source;
      bool twice = false;
      size_t bytes = 0;
    } seen;
    MHD_get_connection_values(
        mc, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
          auto* s = static_cast<Seen*>(cls);
          const std::string name = Lower(key);
          const std::string text = value ? value : "";
          s->bytes += name.size() + text.size() + 4;
          std::optional<std::string>* field = name == "host"             ? &s->source.host
                                              : name == "origin"         ? &s->source.origin
                                              : name == "sec-fetch-site" ? &s->source.fetch_site
                                                                         : nullptr;
          if (field) {
            if (*field) s->twice = true;
            *field = text;
          }
          return MHD_YES;
        },
        &seen);
    if (seen.bytes > limits.headers) return Refusal(431, "the request's headers are too large");
    if (seen.twice || !FromOurOwn(port, seen.source)) {
      // Both come from whoever connected: shown without control characters.
      LogRefusal("refused a request for another host or from another site (Host " +
                 LogText(seen.source.host.value_or("none")) + ", Origin " +
                 LogText(seen.source.origin.value_or("none")) + ")");
      return Refusal(403, "this server answers нитеглаз and its user's browser only");
    }
    QueryParams params;
    MHD_get_connection_values(
        mc, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
          static_cast<QueryParams*>(cls)->emplace(key, value ? value : "");
          return MHD_YES;
        },
        &params);
    if (path == kCheckerPath) return bridge.Checker(params);
    if (path == kPagePath) return bridge.Page(params);
    // The user's own browser: what the bridge reads, and why a topic fails.
    if (path == kStatusPath) return bridge.Status();
    return Refusal(404, "not found");
  }

  MHD_Result Send(MHD_Connection* mc, Connection& c, const BridgeAnswer& answer) {
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type.c_str());
    // Every answer is live: neither the program nor a browser may keep one.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (!answer.location.empty()) {
      MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, answer.location.c_str());
    }
    if (answer.status == 405) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    if (answer.status == 413 || ++c.requests >= limits.requests_per_connection) {
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    const MHD_Result queued =
        MHD_queue_response(mc, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  // Called when the head has come whole, then for each piece of a body, then
  // once more with none: the answer goes then, as one queued earlier would
  // close the connection.
  static MHD_Result Answer(void* cls, MHD_Connection* mc, const char* url, const char* method,
                           const char* /*version*/, const char* /*upload*/, size_t* upload_size,
                           void** request) {
    auto* self = static_cast<Impl*>(cls);
    auto* c = static_cast<Connection*>(*request);
    if (!c) return MHD_NO;
    if (!c->answered) {
      c->answered = true;
      {
        std::lock_guard lock(self->mutex);
        c->busy = true;
      }
      const std::string_view verb = method;
      // Nothing but GET is served: refused at once, without reading a body.
      if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
        return self->Send(mc, *c, Refusal(405, "GET only"));
      }
      // Nor a body: no deadline holds while one trickles in, so it could keep
      // this connection's thread for ever.
      const char* length =
          MHD_lookup_connection_value(mc, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
      if ((length && std::string_view(length) != "0") ||
          MHD_lookup_connection_value(mc, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        return self->Send(mc, *c, Refusal(413, "a request with a body"));
      }
      return MHD_YES;
    }
    if (*upload_size != 0) {
      *upload_size = 0;  // a body nobody asked for: dropped
      return MHD_YES;
    }
    return self->Send(mc, *c, self->Route(mc, *c, url));
  }

  // The request line has come: a new request on the connection.
  static void* RequestBegins(void* /*cls*/, const char* uri, MHD_Connection* mc) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(mc, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* c = info ? static_cast<Connection*>(info->socket_context) : nullptr;
    if (c) {
      c->uri_length = std::strlen(uri);
      c->answered = false;
    }
    return c;
  }

  static void RequestEnded(void* cls, MHD_Connection* /*mc*/, void** request,
                           MHD_RequestTerminationCode /*why*/) {
    if (auto* c = static_cast<Connection*>(*request)) static_cast<Impl*>(cls)->WaitForHead(c);
  }

  static void ConnectionChanged(void* cls, MHD_Connection* mc, void** socket_context,
                                MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(mc, MHD_CONNECTION_INFO_CONNECTION_FD);
      auto* c = new Connection;
      c->fd = info ? info->connect_fd : -1;
      c->deadline = Clock::now() + self->limits.head;
      *socket_context = c;
      {
        std::lock_guard lock(self->mutex);
        self->connections.insert(c);
      }
      self->changed.notify_all();
      return;
    }
    auto* c = static_cast<Connection*>(*socket_context);
    {
      std::lock_guard lock(self->mutex);
      self->connections.erase(c);
    }
    delete c;
    *socket_context = nullptr;
  }

  void Shutdown() {
    if (daemon) {
      MHD_stop_daemon(daemon);  // ends the connections and joins their threads
      daemon = nullptr;
    }
    if (reaper.joinable()) {
      {
        std::lock_guard lock(mutex);
        reaper_done = true;
      }
      changed.notify_all();
      reaper.join();
    }
  }
};

BridgeServer::BridgeServer(Bridge& bridge, const ServerLimits& limits, Log log)
    : impl_(std::make_unique<Impl>(bridge, limits, std::move(log))) {}

BridgeServer::~BridgeServer() {
  impl_->bridge.Stop();
  impl_->Shutdown();
}

int BridgeServer::Listen(int port) {
  if (impl_->daemon) return impl_->port;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  // For a quick restart; no SO_REUSEPORT, which would let a second bridge
  // share a port that is taken.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof addr;
  if (port < 0 || port > 65535 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(fd);
    return 0;
  }
  impl_->port = ntohs(addr.sin_port);
  const ServerLimits& l = impl_->limits;
  impl_->daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr,
      nullptr, &Impl::Answer, impl_.get(), MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(l.connections),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(l.idle.count()),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, l.request_line + l.headers + kConnectionMemorySpare,
      MHD_OPTION_URI_LOG_CALLBACK, &Impl::RequestBegins, impl_.get(), MHD_OPTION_NOTIFY_COMPLETED,
      &Impl::RequestEnded, impl_.get(), MHD_OPTION_NOTIFY_CONNECTION, &Impl::ConnectionChanged,
      impl_.get(), MHD_OPTION_END);
  if (!impl_->daemon) {
    ::close(fd);
    return 0;
  }
  impl_->reaper = std::thread([impl = impl_.get()] { impl->Reap(); });
  return impl_->port;
}

bool BridgeServer::Run() {
  if (!impl_->daemon) return false;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait(lock, [this] { return impl_->stop_asked; });
  }
  impl_->Shutdown();
  return true;
}

void BridgeServer::Stop() {
  impl_->bridge.Stop();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop_asked = true;
  }
  impl_->changed.notify_all();
}
