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
#include <optional>
#include <set>
#include <string>

#include "bridge/engine.h"
#include "bridge/options.h"
#include "bridge/upstream.h"

struct HttpReply;

// The query of a request, as the HTTP server parsed it.
using QueryParams = std::multimap<std::string, std::string>;

// What the bridge answers a request with.
struct BridgeAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string location;  // for a redirect
};

// The checker and the page script for one forum, without the HTTP server:
// each request is read, the topic looked up (in a short cache, else by the
// engine, one lookup at a time, its requests spaced by the rate), and the
// answer made. The program's count questions come in rounds (topic after
// topic, then the interval): the engine is told where each begins.
class Bridge {
 public:
  // One upstream GET; throws HttpError when no answer came. Called by one
  // thread at a time. The first form ignores the request's options.
  using Fetch = std::function<HttpReply(const std::string& url)>;
  using FetchWith = Upstream::Fetch;
  using Log = std::function<void(const std::string& line)>;
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = UpstreamClock;

  // Throws MemoryError when the engine's memory cannot be opened.
  Bridge(const BridgeOptions& options, Fetch fetch, Log log = {}, Clock clock = {});
  Bridge(const BridgeOptions& options, FetchWith fetch, Log log = {}, Clock clock = {});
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

  // The requests sent to the forum so far.
  size_t ForumRequests() const { return upstream_.Requests(); }

  // From any thread: the questions under way end at once (the request
  // upstream is the fetch's owner's to cancel), and every later one is
  // answered busy.
  void Stop();

 private:
  Reading Lookup(int32_t id);
  bool Cached(int32_t id, Reading* reading);
  void NoteCountQuestion(int32_t id);
  void NoteAnswer();
  std::optional<size_t> TakeRoundStart();
  // `clock` with a wait for the rate that a stop ends (by ForumPaused).
  Clock StopAware(Clock clock);

  BridgeOptions options_;
  std::atomic<bool> stopping_{false};
  Log log_;
  Upstream upstream_;
  const Clock& clock_;  // the upstream's
  std::unique_ptr<ForumEngine> engine_;

  struct Entry {
    TimePoint at;
    Reading reading;
  };
  std::mutex cache_mutex_;
  std::map<int32_t, Entry> cache_;

  // One lookup at a time: a request takes the turn, lets the engine ask the
  // forum (each request waiting for its start by the rate), and gives the
  // turn on.
  std::mutex turn_mutex_;
  std::condition_variable turn_free_;
  bool turn_taken_ = false;

  // The round of count questions under way: a topic asked again, or a pause
  // longer than the program makes between two questions, begins the next.
  std::mutex round_mutex_;
  std::set<int32_t> round_asked_;
  bool round_seen_ = false;
  TimePoint round_last_{};
  std::optional<size_t> round_start_;  // not yet told: the size of the round before
};
