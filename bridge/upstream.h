// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "site/http_client.h"

// The forum asked the bridge to wait (Retry-After): nothing is sent until then.
class ForumPaused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The time, and a wait until a time: the steady clock unless a test says.
struct UpstreamClock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now;
  std::function<void(TimePoint)> sleep_until;
};

// The forum as the engines reach it: requests one at a time (the caller holds
// the bridge's turn), spaced by the rate, none while the forum's Retry-After
// holds, redirects within the forum's own site followed, each request logged.
class Upstream {
 public:
  using TimePoint = UpstreamClock::TimePoint;
  // One GET; throws HttpError when no answer came.
  using Fetch = std::function<HttpReply(const std::string& url, const FetchOptions& options)>;
  using Log = std::function<void(const std::string& line)>;

  // A rate that options did not check (a test's) is held to at least kMinRate.
  Upstream(std::string forum, double rate, Fetch fetch, Log log = {}, UpstreamClock clock = {});

  // GET `url` with the further request `headers` once the rate allows. A
  // redirect to the forum's own site is followed (at most five, each a request
  // of its own); one elsewhere comes back as it is and is logged. A 429 or 503
  // with Retry-After pauses every request until then. Throws HttpError when no
  // answer came, ForumPaused while a pause holds.
  HttpReply Get(const std::string& url, const std::vector<std::string>& headers = {});

  // The end of the pause in force, if any. Safe from any thread.
  std::optional<TimePoint> PausedUntil() const;
  // The requests sent so far. Safe from any thread.
  size_t Requests() const { return requests_.load(); }
  const UpstreamClock& clock() const { return clock_; }

 private:
  HttpReply Send(const std::string& url, const FetchOptions& options);
  void NotePause(const HttpReply& reply, const std::string& url);

  std::string forum_;
  std::chrono::steady_clock::duration spacing_;
  Fetch fetch_;
  Log log_;
  UpstreamClock clock_;
  TimePoint next_request_{};  // used by the one caller at a time
  bool told_redirect_ = false;
  std::atomic<TimePoint::rep> paused_until_{0};
  std::atomic<size_t> requests_{0};
};

// Whether `target` (an absolute address) is on `forum`'s own site: the same
// scheme, host and port, or https on the same host where the forum is http.
bool SameSite(std::string_view forum, std::string_view target);

// A Retry-After value (seconds, or an HTTP date) as seconds from `now`
// (seconds since 1970); nothing when it reads as neither.
std::optional<int64_t> RetryAfterSeconds(const std::string& value, int64_t now);

// Text from the forum made fit for a log line: at most `longest` bytes, with
// every control byte (a terminal's escapes among them) shown as '?'.
std::string LogText(std::string text, size_t longest = 200);
