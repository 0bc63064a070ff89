// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A checker on 127.0.0.1 that misbehaves on purpose: the raw server with a
// behaviour for the title query and one for the count query, and the
// misbehaviours the fault tests meet it with.

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/raw_server.h"

namespace faults {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the server does with one request.
using Behaviour = Handler;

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

// The first request meets `first`; every later one is accepted and never
// answered, so that it is still in flight whenever a test looks.
inline Behaviour FirstThenSilent(Behaviour first) {
  auto served = std::make_shared<std::atomic<int>>(0);
  return [first = std::move(first), served](Connection& c) {
    if ((*served)++ == 0) {
      first(c);
    } else {
      c.WaitForClientToGo();
    }
  };
}

// A good reply, one byte a second.
inline Behaviour OneBytePerSecond(const std::string& body) {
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
    const std::string block(size_t{64} * 1024, '7');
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

// The checker script: a title query (its address ends in "&name") meets
// `title`, every other request `count`.
class FaultServer : public RawServer {
 public:
  FaultServer(Behaviour title, Behaviour count)
      : RawServer([title = std::move(title), count = std::move(count)](Connection& c) {
          const std::string& target = c.target();
          const bool asks_title = target.ends_with("&name");
          const Behaviour& behaviour = asks_title ? title : count;
          if (behaviour) behaviour(c);
        }) {}
};

}  // namespace faults
