// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/bridge.h"

#include <algorithm>
#include <utility>

#include "bridge/topic_memory.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "site/http_client.h"

namespace {

// Answers questions about forum topics, which may come from several threads, while one at a time
// asks the forum. Checker and Page parse the topic number and call Lookup, which goes through the
// cache, the pause check and the turn before the engine asks upstream; the Reading then becomes a
// status and body, and Remember keeps it for Status. The turn, cache, round and seen mutexes each
// cover their own state, and no code here takes one while holding another. After Stop, queued
// requests and the default rate wait end, and Lookup reports them as busy.
const char kPlainCp1251[] = "text/plain; charset=windows-1251";
const char kPlainUtf8[] = "text/plain; charset=utf-8";
// A request that cannot have its turn upstream within this is answered busy;
// the program's own requests give up after 30 s.
constexpr std::chrono::seconds kQueueLimit{15};
// Beyond this many topics, expired ones are dropped as new ones come.
constexpr size_t kCacheTrim = 256;
// The program asks the next topic as soon as it has an answer; a pause longer
// than this is its interval between rounds.
constexpr std::chrono::seconds kRoundGap{3};
// The status page remembers this many topics, the latest asked.
constexpr size_t kSeenMost = 1000;

BridgeAnswer Plain(int status, std::string text) {
  return {status, kPlainUtf8, std::move(text) + "\n", {}};
}

// A missing parameter and an empty one both give an empty string, so a caller that cares about
// presence must count the key, as Checker does.
std::string FirstValue(const QueryParams& params, const std::string& name) {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

Bridge::Bridge(const BridgeOptions& options, Fetch fetch, Log log, Clock clock)
    : Bridge(
          options,
          [fetch = std::move(fetch)](const std::string& url, const FetchOptions& /*options*/) {
            return fetch(url);
          },
          std::move(log), std::move(clock)) {}

// Members are set up in the order the class declares them: log_ takes the moved parameter before
// upstream_ and engine_ are given it, and clock_ refers into upstream_. The turn's mutex is
// declared later still, so the wait that StopAware builds must not run during construction.
Bridge::Bridge(const BridgeOptions& options, FetchWith fetch, Log log, Clock clock)
    : options_(options),
      log_(std::move(log)),
      upstream_(options.forum, options.rate, std::move(fetch), log_, StopAware(std::move(clock))),
      clock_(upstream_.clock()),
      engine_(MakeEngine(options, log_, &stopping_)) {}

Bridge::~Bridge() = default;

Bridge::Clock Bridge::StopAware(Clock clock) {
  if (!clock.sleep_until) {
    // Waits on the turn's condition variable, so that Stop's notify_all also wakes a thread
    // waiting for the rate. The turn mutex is free then: Lookup holds it only to change the flag,
    // not while the engine runs.
    clock.sleep_until = [this](TimePoint t) {
      std::unique_lock lock(turn_mutex_);
      turn_free_.wait_until(lock, t, [this] { return stopping_.load(); });
    };
  }
  // Wraps a supplied sleeper too, but looks at stopping_ only once the sleep returns, so a stop
  // does not shorten a sleeper that ignores it. The exception unwinds the engine's lookup, and
  // Lookup catches it as busy.
  clock.sleep_until = [this, sleep = std::move(clock.sleep_until)](TimePoint t) {
    sleep(t);
    if (stopping_) throw ForumPaused("the bridge is stopping");
  };
  return clock;
}

void Bridge::Stop() {
  {
    std::lock_guard lock(turn_mutex_);
    // Set under the mutex although it is atomic: otherwise a thread that had just found it false
    // but was not yet blocked would miss the notification below.
    stopping_ = true;
  }
  turn_free_.notify_all();
}

BridgeAnswer Bridge::Checker(const QueryParams& params) {
  const bool title = params.count(options_.title_key) > 0;
  const bool count = params.count(options_.replies_key) > 0;
  if (title == count) {
    return Plain(400, "ask for one of " + options_.title_key + " and " + options_.replies_key);
  }
  const std::optional<int32_t> id = ParseTopicNumber(FirstValue(params, options_.post_var));
  // Not a topic number: no such topic, and nothing asked of the forum.
  if (!id) return {200, kPlainCp1251, std::string(), {}};

  // Must come before Lookup, which takes the round start noted here and passes it to the engine
  // before asking.
  if (count) NoteCountQuestion(*id);
  const Reading reading = Lookup(*id);
  if (count) NoteAnswer();
  Remember(*id, reading);
  switch (reading.outcome) {
    case Outcome::kUnknown:
      return {200, kPlainCp1251, std::string(), {}};
    case Outcome::kBusy:
      return Plain(503, reading.why);
    case Outcome::kFailed:
      return Plain(502, reading.why);
    case Outcome::kFound:
      break;
  }
  if (title) {
    std::string text = platform::Utf8ToCp1251(reading.topic.title);
    // An empty body would say "no such topic"; a blank reads as an empty title.
    if (text.empty()) text.assign(1, ' ');
    return {200, kPlainCp1251, std::move(text), {}};
  }
  const std::optional<int32_t> n = AnsweredCount(reading.topic.messages, options_.CountOffset());
  if (!n) return Plain(502, "the count does not fit in 32 bits");
  return {200, kPlainCp1251, std::to_string(*n), {}};
}

BridgeAnswer Bridge::Page(const QueryParams& params) {
  const std::optional<int32_t> id = ParseTopicNumber(FirstValue(params, options_.topic_var));
  if (!id) return Plain(404, "no topic number in " + options_.topic_var);
  const Reading reading = Lookup(*id);
  Remember(*id, reading);
  BridgeAnswer answer{302, kPlainUtf8, {}, {}};
  // Every outcome redirects, so a busy or failing forum still leads the reader to the topic.
  // PageAddress is called without the turn, possibly while another thread is in the engine's
  // Lookup.
  answer.location =
      reading.outcome == Outcome::kFound ? reading.topic.newest : engine_->PageAddress(*id);
  answer.body = answer.location + "\n";
  return answer;
}

void Bridge::Remember(int32_t id, const Reading& reading) {
  LastAnswer record;
  record.id = id;
  record.at = platform::FormatDateTime(platform::Now());
  record.outcome = reading.outcome;
  if (reading.outcome == Outcome::kFound) {
    record.title = reading.topic.title;
    record.replies = AnsweredCount(reading.topic.messages, options_.CountOffset()).value_or(0);
    record.newest = reading.topic.newest;
  } else {
    record.why = reading.why;
  }
  std::lock_guard lock(seen_mutex_);
  seen_[id] = {clock_.now(), std::move(record)};
  // Each call adds at most one topic, so dropping one is enough to keep the bound. Age goes by the
  // steady clock of the entry, not by the formatted time in the record.
  if (seen_.size() > kSeenMost) {
    auto oldest = seen_.begin();
    for (auto it = seen_.begin(); it != seen_.end(); ++it) {
      if (it->second.at < oldest->second.at) oldest = it;
    }
    seen_.erase(oldest);
  }
}

BridgeAnswer Bridge::Status() {
  StatusFacts facts;
  facts.forum = options_.forum;
  facts.engine = options_.EngineName();
  facts.rate = options_.rate;
  facts.cache_seconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(options_.cache_for).count());
  std::vector<std::pair<TimePoint, LastAnswer>> seen;
  {
    std::lock_guard lock(seen_mutex_);
    for (const auto& [id, entry] : seen_) seen.emplace_back(entry.at, entry.record);
  }
  std::sort(seen.begin(), seen.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& entry : seen) facts.topics.push_back(std::move(entry.second));
  if (const std::optional<TimePoint> until = upstream_.PausedUntil()) {
    // Rounded up, so 0.4 s left shows as 1 s; a pause that ran out since the line above gives 0 or
    // less and is not shown.
    const auto left = std::chrono::ceil<std::chrono::seconds>(*until - clock_.now()).count();
    if (left > 0) {
      facts.retry_after =
          "the forum asked for a pause: no request for " + std::to_string(left) + " s more";
    }
  }
  return {200, "text/html; charset=utf-8", StatusPage(facts), {}};
}

bool Bridge::Cached(int32_t id, Reading* reading) {
  std::lock_guard lock(cache_mutex_);
  const auto it = cache_.find(id);
  // An entry exactly cache_for old has expired. It stays in the map until it is overwritten or
  // trimmed by Lookup.
  if (it == cache_.end() || clock_.now() - it->second.at >= options_.cache_for) return false;
  *reading = it->second.reading;
  return true;
}

void Bridge::NoteCountQuestion(int32_t id) {
  std::lock_guard lock(round_mutex_);
  const TimePoint now = clock_.now();
  // Questions for 5, 7, 9 and then 5 again begin a round at the second 5, with round_start_ = 3
  // and the set back to {5}; the very first question gives 0. The gap runs from the last answer,
  // since NoteAnswer moves round_last_, so a slow lookup is not taken for a pause.
  if (!round_seen_ || round_asked_.contains(id) || now - round_last_ > kRoundGap) {
    round_start_ = round_seen_ ? round_asked_.size() : 0;
    round_asked_.clear();
    round_seen_ = true;
  }
  round_asked_.insert(id);
  round_last_ = now;
}

void Bridge::NoteAnswer() {
  std::lock_guard lock(round_mutex_);
  round_last_ = clock_.now();
}

std::optional<size_t> Bridge::TakeRoundStart() {
  std::lock_guard lock(round_mutex_);
  return std::exchange(round_start_, std::nullopt);
}

Reading Bridge::Lookup(int32_t id) {
  Reading reading;
  if (Cached(id, &reading)) return reading;
  // While the forum asked us to wait, nothing needs the turn to be refused.
  if (upstream_.PausedUntil()) return {Outcome::kBusy, {}, "the forum asked us to wait"};
  {
    std::unique_lock lock(turn_mutex_);
    if (!turn_free_.wait_for(lock, kQueueLimit, [this] { return !turn_taken_ || stopping_; })) {
      return {Outcome::kBusy, {}, "too many requests are waiting for the forum"};
    }
    if (stopping_) return {Outcome::kBusy, {}, "the bridge is stopping"};
    turn_taken_ = true;
  }
  struct GiveTurn {
    Bridge* self;
    // Runs on every way out below, exceptions included; without it one failed lookup would leave
    // all later ones to time out. One wake-up is enough, as only one waiter can take the turn.
    ~GiveTurn() {
      {
        std::lock_guard lock(self->turn_mutex_);
        self->turn_taken_ = false;
      }
      self->turn_free_.notify_one();
    }
  } give_turn{this};
  // Another request may have read it while this one waited.
  if (Cached(id, &reading)) return reading;

  if (const std::optional<size_t> previous = TakeRoundStart()) engine_->BeginRound(*previous);
  try {
    reading = engine_->Lookup(id, upstream_);
  } catch (const ForumPaused& e) {
    reading = {Outcome::kBusy, {}, e.what()};
  } catch (const HttpError& e) {
    reading = {Outcome::kFailed, {}, e.what()};
  } catch (const MemoryError& e) {
    reading = {Outcome::kBusy, {}, std::string("the bridge cannot keep what it read: ") + e.what()};
  }
  if (log_ && reading.outcome != Outcome::kFound && !reading.why.empty()) {
    log_("topic " + std::to_string(id) + ": " + reading.why);
  }
  // What the forum said of the topic serves again for a while; a failure does not.
  if (reading.outcome == Outcome::kFound || reading.outcome == Outcome::kUnknown) {
    std::lock_guard lock(cache_mutex_);
    const TimePoint at = clock_.now();
    // Only expired entries go, so the map can grow past 256 while its entries are fresh.
    if (cache_.size() >= kCacheTrim) {
      std::erase_if(cache_, [&](const auto& e) { return at - e.second.at >= options_.cache_for; });
    }
    cache_[id] = {at, reading};
  }
  return reading;
}
