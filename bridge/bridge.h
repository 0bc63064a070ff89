// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/engine.h"
#include "bridge/options.h"

struct HttpReply;

// The query of a request, as the HTTP server parsed it (httplib::Params).
using QueryParams = std::multimap<std::string, std::string>;

// What the bridge answers a request with.
struct BridgeAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string location;  // for a redirect
};

// The checker and the page script for one forum, without the HTTP server:
// each request is read, the topic looked up (in a short cache, else upstream,
// one request at a time and spaced by the rate), and the answer made.
class Bridge {
 public:
  // One upstream GET; throws HttpError when no answer came. Called by one
  // thread at a time.
  using Fetch = std::function<HttpReply(const std::string& url)>;
  using Log = std::function<void(const std::string& line)>;
  using TimePoint = std::chrono::steady_clock::time_point;
  // The time, and a wait until a time: the steady clock unless a test says.
  struct Clock {
    std::function<TimePoint()> now;
    std::function<void(TimePoint)> sleep_until;
  };

  Bridge(const BridgeOptions& options, Fetch fetch, Log log = {}, Clock clock = {});
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // <checker>?<post_var>=N&<title_key> or ...&<replies_key>: the title in
  // cp1251 or the count as bare digits; an empty body for an unknown topic;
  // 503 while the forum is busy, 502 when its answer cannot be had or read.
  BridgeAnswer Checker(const QueryParams& params);
  // <page>?...<topic_var>=N...: a redirect to the forum's own page of topic N at
  // its newest reply, or at the topic's page when that cannot be read.
  BridgeAnswer Page(const QueryParams& params);

  // From any thread: the questions under way end at once (the one upstream
  // is the fetch's owner's to cancel), and every later one is answered busy.
  void Stop();

 private:
  Reading Lookup(int32_t id);
  bool Cached(int32_t id, Reading* reading);
  void WaitUntil(TimePoint t);

  BridgeOptions options_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<ForumEngine> engine_;
  Fetch fetch_;
  Log log_;
  Clock clock_;

  struct Entry {
    TimePoint at;
    Reading reading;
  };
  std::mutex cache_mutex_;
  std::map<int32_t, Entry> cache_;

  // One upstream request at a time: a request takes the turn, waits for its
  // start by the rate, asks, and gives the turn on.
  std::mutex turn_mutex_;
  std::condition_variable turn_free_;
  bool turn_taken_ = false;
  TimePoint next_request_{};  // read and written by the holder of the turn
};
