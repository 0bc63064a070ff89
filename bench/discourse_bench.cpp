// SPDX-License-Identifier: GPL-3.0-or-later
// The checker bridge's Discourse engine against a model Discourse forum on
// 127.0.0.1 (support/fake_discourse.h behind cpp-httplib), asked as the
// program asks: topic after topic over one kept-alive connection, then the
// interval.
//   rounds   1000 watched topics of 1100 on the forum: the first round, with
//            nothing known, then rounds in which 10 of them got a reply: the
//            forum's requests and the round's time at the default rate of 2 a
//            second. The interval between rounds (300 s) is skipped, not waited.
//   latency  a reply posted at a random moment, to the program's next reading
//            of it, less the program's interval, at N = 10, 100 and 1000.
//   bombs    the niteglaz-bridge process's memory after 34 answers of 4 MiB of
//            '[' or '{"a":', and after 300 topics with 3 MB titles read with a
//            300 s cache, against its memory at rest.
//
// Usage: discourse_bench [rounds|latency|bombs|all] [--rounds 5] [--trials 4]
//                        [--interval 12] [--work DIR]

#include <httplib.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "bench/support.h"
#include "bridge/bridge.h"
#include "bridge/options.h"
#include "bridge/server.h"
#include "site/http_client.h"
#include "support/fake_discourse.h"
#include "support/loopback_server.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr int kWatched = 1000;
constexpr int kOnForum = 1100;
constexpr int kChanged = 10;

// The model forum behind a real HTTP server, as a web server would send it.
class ForumServer {
 public:
  explicit ForumServer(FakeDiscourse& model) {
    server_.server.Get(".*", [&model](const httplib::Request& req, httplib::Response& res) {
      const FakeDiscourse::Answer a = model.Get(req.target, req.get_header_value("If-None-Match"));
      res.status = a.status;
      res.set_header("Date", a.date);
      if (!a.etag.empty()) res.set_header("ETag", a.etag);
      if (a.status != 304) res.set_content(a.body, "application/json; charset=utf-8");
    });
    server_.Start();
  }
  std::string Url() const { return server_.Url(""); }

 private:
  HttplibServer server_;
};

// The bridge's clock: the steady clock, moved on by what the bridge would have
// waited while `fast` holds (the first round, whose time is not measured) and
// by the skipped intervals.
class BenchClock {
 public:
  Bridge::Clock Get() {
    return {[this] { return Now(); },
            [this](Bridge::TimePoint t) {
              const auto wait = t - Now();
              if (wait <= Clock::duration::zero()) return;
              if (fast) {
                offset_ += wait.count();
              } else {
                std::this_thread::sleep_for(wait);
              }
            }};
  }
  void Skip(Clock::duration d) { offset_ += d.count(); }
  std::atomic<bool> fast{false};

 private:
  Bridge::TimePoint Now() const { return Clock::now() + Clock::duration(offset_.load()); }
  std::atomic<Clock::rep> offset_{0};
};

// The bridge in this process on its own HTTP server, its upstream the
// project's HttpClient, as niteglaz-bridge runs it.
class InProcessBridge {
 public:
  InProcessBridge(const std::string& forum, const std::filesystem::path& state, BenchClock& clock) {
    std::string error;
    const BridgeOptions options =
        ParseBridgeOptions({"--forum", forum, "--state-dir", state.string()}, &error).value();
    upstream_ = std::make_unique<HttpClient>(options.limits);
    bridge_ = std::make_unique<Bridge>(
        options,
        [this](const std::string& url, const FetchOptions& request) {
          return upstream_->Fetch(url, request);
        },
        [](const std::string& line) { std::cerr << "bridge: " << line << "\n"; }, clock.Get());
    server_ = std::make_unique<BridgeServer>(*bridge_);
    port_ = server_->Listen(0);
    if (port_ <= 0) throw std::runtime_error("the bridge cannot listen");
    serving_ = std::thread([this] { server_->Run(); });
  }
  ~InProcessBridge() {
    server_->Stop();
    serving_.join();
  }
  InProcessBridge(const InProcessBridge&) = delete;
  InProcessBridge& operator=(const InProcessBridge&) = delete;
  std::string CountUrl(int32_t id) const {
    return BridgeUrl(port_, kCheckerPath) + "?post_id=" + std::to_string(id) + "&how_many";
  }

 private:
  std::unique_ptr<HttpClient> upstream_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<BridgeServer> server_;
  int port_ = 0;
  std::thread serving_;
};

// One round as the program's listener makes it: each topic once, on one
// kept-alive connection; -1 for a question that failed.
std::vector<int> Round(HttpClient& program, const InProcessBridge& bridge, int topics) {
  std::vector<int> counts;
  counts.reserve(static_cast<size_t>(topics));
  for (int32_t id = 1; id <= topics; ++id) {
    try {
      counts.push_back(std::stoi(program.Get(bridge.CountUrl(id))));
    } catch (const std::exception&) {
      counts.push_back(-1);
    }
  }
  return counts;
}

void MakeForum(FakeDiscourse& forum, int watched) {
  for (int32_t id = 1; id <= watched; ++id) {
    forum.AddTopic(id, "Topic " + std::to_string(id), id % 40);
  }
  for (int32_t id = watched + 1; id <= watched + (kOnForum - kWatched); ++id) {
    forum.AddTopic(id, "Not watched", 1);
  }
}

// A forum with `watched` topics and more, served, and a bridge to it with a
// memory of its own.
struct Stage {
  Stage(const std::filesystem::path& work, int topics)
      : watched(topics), state(work, "discourse-state") {
    MakeForum(forum, watched);
    server = std::make_unique<ForumServer>(forum);
    bridge = std::make_unique<InProcessBridge>(server->Url(), state.path(), clock);
  }
  // The first round, with nothing known: its waits for the rate are skipped.
  std::vector<int> FirstRound(HttpClient& program) {
    clock.fast = true;
    std::vector<int> counts = Round(program, *bridge, watched);
    clock.fast = false;
    return counts;
  }

  int watched;
  FakeDiscourse forum;
  TempDir state;
  BenchClock clock;
  std::unique_ptr<ForumServer> server;
  std::unique_ptr<InProcessBridge> bridge;
};

int RunRounds(const std::filesystem::path& work, int rounds) {
  Stage stage(work, kWatched);
  FakeDiscourse& forum = stage.forum;
  InProcessBridge& bridge = *stage.bridge;
  HttpClient program;

  size_t before = forum.Requests();
  std::vector<int> counts = stage.FirstRound(program);
  const size_t first = forum.Requests() - before;
  int wrong = 0;
  for (int32_t id = 1; id <= kWatched; ++id) wrong += counts[id - 1] != id % 40;

  std::mt19937 random(20270101);
  std::vector<double> requests;
  std::vector<double> seconds;
  // The first round after it reads a few pages more: it reaches back to the
  // first one's start; it is not counted.
  for (int r = -1; r < rounds; ++r) {
    std::set<int32_t> changed;
    while (changed.size() < kChanged) {
      changed.insert(std::uniform_int_distribution<int32_t>(1, kWatched)(random));
    }
    for (const int32_t id : changed) forum.Reply(id);
    forum.Reply(kWatched + 1 + r + 1);  // and topics nobody here watches
    stage.clock.Skip(300s);
    forum.Advance(300'000);
    before = forum.Requests();
    const auto start = Clock::now();
    const std::vector<int> next = Round(program, bridge, kWatched);
    const double took = bench::Seconds(Clock::now() - start);
    const size_t asked = forum.Requests() - before;
    for (int32_t id = 1; id <= kWatched; ++id) {
      wrong += next[id - 1] != counts[id - 1] + (changed.count(id) ? 1 : 0);
    }
    counts = next;
    std::cerr << "round " << r + 3 << ": " << asked << " requests, " << took << " s\n";
    if (r < 0) continue;
    requests.push_back(static_cast<double>(asked));
    seconds.push_back(took);
  }
  const bench::Stats req = bench::Summarise(requests);
  const bench::Stats sec = bench::Summarise(seconds);
  const std::string runs = " (" + std::to_string(rounds) + " rounds)";
  const std::string wrong_note = wrong ? "; " + std::to_string(wrong) + " counts WRONG" : "";
  bench::PrintRow({"8 Discourse bridge, first round of 1000 topics never read: forum requests",
                   std::to_string(first) + " (" +
                       bench::Fixed(static_cast<double>(first) / kWatched, 2) + " a topic)",
                   "one request a topic", "1000", "—", "≤ 1 a topic",
                   first <= kWatched ? "yes" : "no"});
  bench::PrintRow(
      {"8 Discourse bridge, a round of 1000 topics of which 10 got a reply: forum "
       "requests" +
           runs,
       bench::Triple(req, 0, "requests") + wrong_note, "one request a topic (the engine before)",
       "1000", bench::Fixed(1000 / req.median, 0) + "× fewer", "≤ 25",
       req.max <= 25 && !wrong ? "yes" : "no"});
  bench::PrintRow({"8 Discourse bridge, the same round's time at 2 requests a second" + runs,
                   bench::Triple(sec, 1, "s"), "one request a topic at 2/s", "500 s",
                   bench::Fixed(500 / sec.median, 0) + "× sooner", "≤ 15 s",
                   sec.max <= 15 ? "yes" : "no"});
  return wrong ? 1 : 0;
}

// The program's listener in a thread of its own: rounds, then its interval;
// it notes when it first reads topic `watch` above `above`.
class Listener {
 public:
  Listener(const InProcessBridge& bridge, int topics, std::chrono::seconds interval)
      : bridge_(bridge), topics_(topics), interval_(interval), thread_([this] { Run(); }) {}
  ~Listener() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void Watch(int32_t id, int above) {
    std::lock_guard lock(mutex_);
    watch_ = id;
    above_ = above;
    seen_.reset();
  }
  std::optional<Clock::time_point> Seen(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, timeout, [this] { return seen_.has_value(); });
    return seen_;
  }
  int Last(int32_t id) {
    std::lock_guard lock(mutex_);
    return last_[id];
  }

 private:
  void Run() {
    HttpClient program;
    for (;;) {
      for (int32_t id = 1; id <= topics_; ++id) {
        int count = -1;
        try {
          count = std::stoi(program.Get(bridge_.CountUrl(id)));
        } catch (const std::exception&) {
        }
        std::lock_guard lock(mutex_);
        if (stop_) return;
        last_[id] = count;
        if (id == watch_ && count > above_ && !seen_) {
          seen_ = Clock::now();
          wake_.notify_all();
        }
      }
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, interval_, [this] { return stop_; })) return;
    }
  }

  const InProcessBridge& bridge_;
  int topics_;
  std::chrono::seconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  int32_t watch_ = 0;
  int above_ = 0;
  std::optional<Clock::time_point> seen_;
  std::map<int32_t, int> last_;
  std::thread thread_;
};

// How many times the forum's topic list has been read.
size_t Lists(const FakeDiscourse& forum) {
  const std::vector<std::string> log = forum.Log();
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const std::string& target) {
    return target.rfind("/latest.json", 0) == 0;
  }));
}

int RunLatency(const std::filesystem::path& work, int trials, int interval) {
  std::mt19937 random(20270102);
  int failed = 0;
  for (const int topics : {10, 100, 1000}) {
    Stage stage(work, topics);
    FakeDiscourse& forum = stage.forum;
    {
      HttpClient program;
      stage.FirstRound(program);  // not measured
    }
    std::vector<double> delays;
    {
      Listener listener(*stage.bridge, topics, std::chrono::seconds(interval));
      std::this_thread::sleep_for(std::chrono::seconds(interval + 2));
      for (int t = 0; t < trials; ++t) {
        int32_t id = std::uniform_int_distribution<int32_t>(1, topics)(random);
        if (t % 2 == 0) {
          // The worst moment: just after a round has read the topic list, to
          // the topic the round asks last. The next round tells it.
          const size_t lists = Lists(forum);
          while (Lists(forum) == lists) std::this_thread::sleep_for(2ms);
          id = topics;
        } else {
          // A random moment of the program's cycle.
          std::this_thread::sleep_for(std::chrono::milliseconds(
              std::uniform_int_distribution<int>(0, (interval + 3) * 1000)(random)));
        }
        listener.Watch(id, listener.Last(id));
        const auto posted = Clock::now();
        forum.Reply(id);
        const std::optional<Clock::time_point> seen = listener.Seen(std::chrono::seconds(120));
        if (!seen) {
          ++failed;
          continue;
        }
        delays.push_back(bench::Seconds(*seen - posted) - interval);
        std::cerr << "N=" << topics << " trial " << t << (t % 2 ? " (random)" : " (worst)") << ": "
                  << delays.back() << " s\n";
      }
    }
    const bench::Stats s = bench::Summarise(delays);
    bench::PrintRow(
        {"8 Discourse bridge, a new reply to the program's reading of it, less the "
         "interval (" +
             std::to_string(interval) + " s), N=" + std::to_string(topics) + " (" +
             std::to_string(delays.size()) + " replies, half at the worst moment)",
         bench::Triple(s, 1, "s"), "the engine before, at its worst: a round of N at 2/s",
         bench::Fixed(topics / 2.0, 0) + " s", "—", "≤ 15 s",
         s.max <= 15 && !failed ? "yes" : "no"});
  }
  return failed ? 1 : 0;
}

// ---- JSON bombs against the real process -------------------------------------------------

std::string Bomb(int32_t id) {
  constexpr size_t kSize = size_t{4} << 20;  // the bridge's size cap, exactly
  if (id >= 1000) {
    // A topic whose title is 3 MB.
    return R"({"id":)" + std::to_string(id) + R"(,"title":")" + std::string(3'000'000, 'x') +
           R"(","highest_post_number":1,"posts_count":1,"post_stream":{"posts":[],"stream":[1]}})";
  }
  if (id % 2) return std::string(kSize, '[');
  std::string keys;
  keys.reserve(kSize);
  while (keys.size() + 5 <= kSize) keys += R"({"a":)";
  return keys;
}

int RunBombs(const std::filesystem::path& work) {
  HttplibServer forum;
  forum.server.Get(R"(/t/(\d+)\.json)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(Bomb(std::stoi(std::string(req.matches[1]))), "application/json");
  });
  forum.Start();
  TempDir folder(work, "discourse-bombs");
  ServerProcess bridge({NITEGLAZ_BRIDGE, "--forum", forum.Url(""), "--port", "0", "--rate", "5",
                        "--cache-seconds", "300", "--state-dir", (folder / "state").string()});
  const int port = bridge.port();
  const pid_t pid = bridge.pid();
  HttpClient program;
  const std::string checker = BridgeUrl(port, kCheckerPath);
  auto ask = [&](int32_t id) {
    try {
      return program.Fetch(checker + "?post_id=" + std::to_string(id) + "&how_many").status;
    } catch (const std::exception&) {
      return 0L;
    }
  };
  ask(0);
  std::this_thread::sleep_for(1s);
  const long idle = bench::StatusKb(pid, "VmRSS:");
  int statuses = 0;
  for (int32_t id = 1; id <= 34; ++id) statuses += ask(id) == 502;
  std::this_thread::sleep_for(1s);
  const long after_bombs = bench::StatusKb(pid, "VmRSS:");
  const long peak_bombs = bench::StatusKb(pid, "VmHWM:");
  int titles = 0;
  for (int32_t id = 1000; id < 1300; ++id) titles += ask(id) == 200;
  std::this_thread::sleep_for(1s);
  const long after_titles = bench::StatusKb(pid, "VmRSS:");
  const long peak_titles = bench::StatusKb(pid, "VmHWM:");
  bridge.Stop();

  auto mb = [](long kb) { return bench::Fixed(static_cast<double>(kb) / 1024, 1) + " MB"; };
  constexpr long kSlackKb = 5L * 1024;
  const bool bombs_ok = statuses == 34 && after_bombs <= idle + kSlackKb;
  const bool titles_ok = titles == 300 && after_titles <= idle + kSlackKb;
  const auto times = [idle](long kb) {
    return bench::Fixed(static_cast<double>(kb) / static_cast<double>(idle), 2) + "×";
  };
  bench::PrintRow({"8 niteglaz-bridge resident after 34 answers of 4 MiB of [ or {\"a\": (" +
                       std::to_string(statuses) + " answered 502)",
                   mb(after_bombs) + " (peak " + mb(peak_bombs) + ")", "the same bridge at rest",
                   mb(idle), times(after_bombs), "back to rest (≤ +5 MB)",
                   bombs_ok ? "yes" : "no"});
  bench::PrintRow({"8 niteglaz-bridge resident after 300 topics with 3 MB titles, 300 s cache (" +
                       std::to_string(titles) + " answered)",
                   mb(after_titles) + " (peak " + mb(peak_titles) + ")", "the same bridge at rest",
                   mb(idle), times(after_titles), "back to rest (≤ +5 MB)",
                   titles_ok ? "yes" : "no"});
  return bombs_ok && titles_ok ? 0 : 1;
}

int Main(int argc, char** argv) {
  std::string mode = "all";
  int rounds = 5;
  int trials = 4;
  int interval = 12;
  std::filesystem::path work = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::stoi(argv[++i]);
    } else if (arg == "--trials" && i + 1 < argc) {
      trials = std::stoi(argv[++i]);
    } else if (arg == "--interval" && i + 1 < argc) {
      interval = std::stoi(argv[++i]);
    } else if (arg == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (arg == "rounds" || arg == "latency" || arg == "bombs" || arg == "all") {
      mode = arg;
    } else {
      std::cerr << "usage: discourse_bench [rounds|latency|bombs|all] [--rounds N] "
                   "[--trials N] [--interval S] [--work DIR]\n";
      return 2;
    }
  }
  int failed = 0;
  if (mode == "rounds" || mode == "all") failed += RunRounds(work, rounds);
  if (mode == "bombs" || mode == "all") failed += RunBombs(work);
  if (mode == "latency" || mode == "all") failed += RunLatency(work, trials, interval);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::MainReportingErrors("discourse_bench", Main, argc, argv);
}
