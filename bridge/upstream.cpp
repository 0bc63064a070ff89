// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/upstream.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <thread>

#include "bridge/options.h"

namespace {

// Redirects followed for one request, as browsers and curl bound them.
constexpr int kMostRedirects = 5;
// A Retry-After is obeyed up to this: a forum's mistake cannot stop the bridge for good.
constexpr int64_t kLongestPause = 3600;

// The parts of an address that SameSite compares; path and query are dropped.
struct Site {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Nothing is returned for an address that is not plain http or https with a host and a valid port,
// and SameSite then answers false.
std::optional<Site> ReadSite(std::string_view address) {
  const size_t colon = address.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Site site{Lower(address.substr(0, colon)), {}, 0};
  if (site.scheme != "http" && site.scheme != "https") return std::nullopt;
  std::string_view authority = address.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  // An IPv6 host holds colons of its own, so the port is looked for only after the ']'. The
  // brackets stay part of the host.
  if (!authority.empty() && authority.front() == '[') {
    const size_t end = authority.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    site.host = Lower(authority.substr(0, end + 1));
    const std::string_view rest = authority.substr(end + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const size_t sep = authority.find(':');
    site.host = Lower(authority.substr(0, sep));
    if (sep != std::string_view::npos) port = authority.substr(sep + 1);
  }
  if (site.host.empty()) return std::nullopt;
  site.port = site.scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), site.port);
    // The end pointer must reach the end of the text, which refuses "80x"; the range check refuses
    // "-1" and "70000".
    if (ec != std::errc() || ptr != port.data() + port.size() || site.port < 1 ||
        site.port > 65535) {
      return std::nullopt;
    }
  }
  return site;
}

}  // namespace

Upstream::Upstream(std::string forum, double rate, Fetch fetch, Log log, UpstreamClock clock)
    : forum_(std::move(forum)),
      spacing_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1.0 / std::max(rate, kMinRate)))),
      fetch_(std::move(fetch)),
      log_(std::move(log)),
      clock_(std::move(clock)) {
  if (!clock_.now) clock_.now = [] { return std::chrono::steady_clock::now(); };
  if (!clock_.sleep_until)
    clock_.sleep_until = [](TimePoint t) { std::this_thread::sleep_until(t); };
}

std::optional<Upstream::TimePoint> Upstream::PausedUntil() const {
  // Zero stands for no pause yet. The end is kept as steady-clock ticks in an atomic, so that
  // another thread can ask while a request runs.
  const TimePoint until{TimePoint::duration(paused_until_.load())};
  if (until == TimePoint{} || clock_.now() >= until) return std::nullopt;
  return until;
}

HttpReply Upstream::Get(const std::string& url, const std::vector<std::string>& headers) {
  FetchOptions options{headers, true};
  std::string address = url;
  for (int hop = 0;; ++hop) {
    HttpReply reply = Send(address, options);
    // 304 lies in the redirect range but answers a conditional request, so it goes back to the
    // caller.
    if (reply.status < 300 || reply.status > 399 || reply.status == 304) return reply;
    const std::string& target = reply.redirect_to;
    if (target.empty()) return reply;
    // Each target is compared with the forum and not with the previous hop, so a chain cannot
    // drift away step by step.
    if (!SameSite(forum_, target)) {
      if (log_) {
        log_("GET " + address + ": a redirect to another site, not followed: " + LogText(target));
      }
      return reply;
    }
    if (hop + 1 >= kMostRedirects) {
      if (log_) log_("GET " + url + ": more than " + std::to_string(kMostRedirects) + " redirects");
      return reply;
    }
    if (!told_redirect_ && log_) {
      told_redirect_ = true;
      log_("the forum redirects " + address + " to " + LogText(target) +
           "; where it has moved, give that address as --forum");
    }
    // The validators were for the first address.
    options.headers.clear();
    address = target;
  }
}

// Every hop of Get passes through here, so redirects too wait for the rate and stop at a pause.
HttpReply Upstream::Send(const std::string& url, const FetchOptions& options) {
  if (const std::optional<TimePoint> until = PausedUntil()) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(*until - clock_.now());
    // The cast drops the fraction, so 2.4 s left is told as 3, never as less than the real wait.
    throw ForumPaused("the forum asked us to wait " + std::to_string(left.count() + 1) + " s more");
  }
  const TimePoint now = clock_.now();
  const TimePoint start = std::max(now, next_request_);
  if (start > now) clock_.sleep_until(start);
  // Counted from the start of this request and set before the fetch, so a failed one uses up its
  // slot too. With 0.5 s spacing and a start at 10.2 s the next may start at 10.7 s; idle time
  // earns no burst.
  next_request_ = start + spacing_;
  ++requests_;
  try {
    HttpReply reply = fetch_(url, options);
    if (log_) log_("GET " + url + " " + std::to_string(reply.status));
    NotePause(reply, url);
    return reply;
  } catch (const HttpError& e) {
    if (log_) log_("GET " + url + " failed: " + e.what());
    throw;
  }
}

void Upstream::NotePause(const HttpReply& reply, const std::string& url) {
  if ((reply.status != 429 && reply.status != 503) || reply.retry_after.empty()) return;
  // An HTTP date needs the wall clock. The resulting wait is then added to the steady clock, so a
  // later change of the machine's time does not move the pause.
  const std::optional<int64_t> seconds =
      RetryAfterSeconds(reply.retry_after, static_cast<int64_t>(std::time(nullptr)));
  if (!seconds || *seconds <= 0) return;
  const int64_t wait = std::min(*seconds, kLongestPause);
  const TimePoint until = clock_.now() + std::chrono::seconds(wait);
  paused_until_.store(until.time_since_epoch().count());
  if (log_) {
    log_("the forum asked us to wait " + std::to_string(wait) + " s (" + url +
         "): nothing is sent to it until then");
  }
}

bool SameSite(std::string_view forum, std::string_view target) {
  const std::optional<Site> from = ReadSite(forum);
  const std::optional<Site> to = ReadSite(target);
  if (!from || !to || from->host != to->host) return false;
  if (from->scheme == to->scheme) return from->port == to->port;
  // A forum that moved to https: its default port, or the same one.
  return from->scheme == "http" && to->scheme == "https" &&
         (to->port == 443 || to->port == from->port);
}

std::optional<int64_t> RetryAfterSeconds(const std::string& value, int64_t now) {
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    int64_t seconds = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A number too large for 64 bits is still a request to wait, so it becomes the longest pause
    // and not an unreadable value.
    if (ec == std::errc::result_out_of_range) return kLongestPause;
    if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
    return seconds;
  }
  const std::optional<int64_t> at = HttpClient::ParseDate(value);
  if (!at) return std::nullopt;
  // A date already past gives 0, which NotePause takes as no pause.
  return std::max<int64_t>(*at - now, 0);
}

std::string LogText(std::string text, size_t longest) {
  if (text.size() > longest) text = text.substr(0, longest) + "…";
  for (char& c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control bytes;
    // the cast keeps them, those of the added "…" included.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}
