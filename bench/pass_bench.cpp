// SPDX-License-Identifier: GPL-3.0-or-later
// One pass of the real CListenerThread over N watched topics against a loopback
// checker, set against what the same server gives other clients in the same run:
// (a) a bare loop of GETs on one reused libcurl handle, (a') the project's own
// HttpClient in a loop, (b) wrk -t1 -c1, (c) one curl process per topic. Also the
// pass's CPU time and how long the pass holds data_lock, per topic, and how both
// per-topic costs at each N compare with those at the smallest N.
//
// Usage: pass_bench [--topics 1000,5000,20000] [--rounds 5] [--curl-max 1000]
//                   [--work DIR]

#include <curl/curl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include "bench/support.h"
#include "core/data_lock.h"
#include "core/text.h"
#include "listener/listener_thread_unit.h"
#include "platform/stop_signal.h"
#include "site/checker.h"
#include "site/http_client.h"

// ---- data_lock, watched in place -----------------------------------------------------------
// The listener takes data_lock through std::recursive_mutex, that is through
// pthread_mutex_lock and pthread_mutex_unlock. This executable defines both,
// forwards them to the C library and, while watching is on, times every hold of
// data_lock's own mutex: the holds as the real pass makes them, caches as the
// requests between them leave them.
namespace lock_watch {
std::atomic<bool> on{false};
std::atomic<int64_t> held_ns{0};
std::atomic<int64_t> longest_ns{0};
thread_local int depth = 0;
thread_local std::chrono::steady_clock::time_point since;

using Fn = int (*)(pthread_mutex_t*);
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
pthread_mutex_t* DataLock() {
  // platform::CriticalSection holds one std::recursive_mutex, which holds one pthread_mutex_t.
  return reinterpret_cast<pthread_mutex_t*>(&data_lock);
}
void Start() {
  held_ns = 0;
  longest_ns = 0;
  on = true;
}
}  // namespace lock_watch

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  // No guarded static here: its guard could take a mutex. Two threads may both
  // look the function up; they find the same one.
  static std::atomic<lock_watch::Fn> real{nullptr};
  if (!real.load(std::memory_order_relaxed)) real = lock_watch::Real("pthread_mutex_lock");
  const int rc = real.load(std::memory_order_relaxed)(mutex);
  if (rc == 0 && mutex == lock_watch::DataLock() &&
      lock_watch::on.load(std::memory_order_relaxed) && lock_watch::depth++ == 0) {
    lock_watch::since = std::chrono::steady_clock::now();
  }
  return rc;
}

extern "C" int pthread_mutex_unlock(pthread_mutex_t* mutex) {
  static std::atomic<lock_watch::Fn> real{nullptr};
  if (!real.load(std::memory_order_relaxed)) real = lock_watch::Real("pthread_mutex_unlock");
  if (mutex == lock_watch::DataLock() && lock_watch::depth > 0 && --lock_watch::depth == 0) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - lock_watch::since)
                           .count();
    lock_watch::held_ns += ns;
    int64_t longest = lock_watch::longest_ns.load();
    while (ns > longest && !lock_watch::longest_ns.compare_exchange_weak(longest, ns)) {
    }
  }
  return real.load(std::memory_order_relaxed)(mutex);
}

namespace {

using namespace std::chrono_literals;
using bench::Clock;

double OwnThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The shared data as the main window holds it after start-up: `topics` posts in
// load order, and the parameters pointing at the checker.
void FillForumData(ForumData& data, const bench::Checker& checker, int topics) {
  SSetupInfo& setup = data.SSetupInfo;
  SetField(setup.checker_url, checker.Url());
  SetField(setup.checker_post_var, "post_id");
  SetField(setup.title_key, "name");
  SetField(setup.replies_key, "how_many");
  setup.interval_sec = 3600;  // one pass, then a wait that the stop cuts short
  for (int i = 1; i <= topics; ++i) {
    SPostInfo* post = NewPostInfo();
    SetField(post->title, "topic " + std::to_string(i));
    post->forum_id = 3;
    post->post_id = i;
    post->replies = bench::kReplies;
    data.post_list.push_back(post);
  }
}

struct PassResult {
  double seconds = -1;              // first request to last answer, on the server's clock
  double cpu_seconds = -1;          // the listener thread's time on a CPU
  double lock_held_seconds = 0;     // data_lock held in all, over the pass
  double lock_longest_seconds = 0;  // its longest single hold
};

// Exactly one pass: the interval is an hour, so after its pass the listener waits;
// its CPU time is taken then, and the stop cuts the wait short.
PassResult RunListenerPass(bench::Checker& checker, int topics,
                           const std::function<void()>& during = nullptr) {
  ForumData data;
  FillForumData(data, checker, topics);
  auto signal = std::make_shared<platform::StopSignal>();
  auto listener = std::make_unique<CListenerThread>(true, signal, data);
  checker.Arm(static_cast<uint64_t>(topics));
  lock_watch::Start();
  listener->Resume();
  std::thread side;
  if (during) side = std::thread(during);
  PassResult result;
  const bool answered = checker.WaitAnswered(120s);
  // The listener reads the last answer and goes into its wait; take its CPU time
  // there, then stop it.
  std::this_thread::sleep_for(30ms);
  if (pid_t tid = bench::FindOwnThread("listener")) {
    result.cpu_seconds = bench::ThreadCpuSeconds(getpid(), tid);
  }
  listener->Terminate();
  listener->WaitFor();
  lock_watch::on = false;
  result.lock_held_seconds = static_cast<double>(lock_watch::held_ns.load()) / 1e9;
  result.lock_longest_seconds = static_cast<double>(lock_watch::longest_ns.load()) / 1e9;
  if (side.joinable()) side.join();
  if (answered) result.seconds = checker.ArmedSeconds();
  return result;
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Runs `loop` in a thread of its own, as the listener's pass runs, so that every
// kind starts on a fresh thread wherever the scheduler puts it.
PassResult InFreshThread(const char* name, const std::function<PassResult()>& loop) {
  PassResult result;
  std::thread([&] {
    pthread_setname_np(pthread_self(), name);  // tells the loops apart in a profile
    result = loop();
  }).join();
  return result;
}

// (a) The single-connection limit: GETs on one reused libcurl handle, nothing else.
PassResult RunBareLoop(bench::Checker& checker, int topics) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const std::string base = checker.Url() + "?post_id=";
  checker.Arm(static_cast<uint64_t>(topics));
  const double cpu0 = OwnThreadCpu();
  for (int i = 1; i <= topics; ++i) {
    const std::string url = base + std::to_string(i) + "&how_many";
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(curl) != CURLE_OK) break;
  }
  PassResult result;
  result.cpu_seconds = OwnThreadCpu() - cpu0;
  curl_easy_cleanup(curl);
  if (checker.WaitAnswered(10s)) result.seconds = checker.ArmedSeconds();
  return result;
}

// (a') The project's HttpClient in the same bare loop: what site/ costs on top of (a).
PassResult RunHttpClientLoop(bench::Checker& checker, int topics) {
  HttpClient client;
  SSetupInfo setup{};
  SetField(setup.checker_url, checker.Url());
  SetField(setup.checker_post_var, "post_id");
  SetField(setup.replies_key, "how_many");
  checker.Arm(static_cast<uint64_t>(topics));
  const double cpu0 = OwnThreadCpu();
  try {
    for (int i = 1; i <= topics; ++i) client.Get(CheckerCountUrl(setup, i));
  } catch (const std::exception& e) {
    std::cerr << "HttpClient loop: " << e.what() << "\n";
  }
  PassResult result;
  result.cpu_seconds = OwnThreadCpu() - cpu0;
  if (checker.WaitAnswered(10s)) result.seconds = checker.ArmedSeconds();
  return result;
}

// (b) The server's own limit on one connection, in requests per second.
double RunWrk(const bench::Checker& checker) {
  const e2e::RunResult wrk =
      e2e::Run("wrk", {"-t1", "-c1", "-d2s", QString::fromStdString(checker.CountUrl(1))},
               bench::EnvironmentWith({}), 30s);
  if (!wrk.finished) return -1;
  std::istringstream lines(wrk.out.toStdString());
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("Requests/sec:");
    if (at != std::string::npos) return std::stod(line.substr(at + 13));
  }
  std::cerr << "wrk: no Requests/sec in its output\n" << wrk.out.toStdString();
  return -1;
}

// (c) The shell script a user would write instead: one curl process per topic.
PassResult RunCurlProcesses(bench::Checker& checker, int topics,
                            const std::filesystem::path& work) {
  const std::filesystem::path script = work / "poll.sh";
  {
    std::ofstream s(script);
    s << "base='" << checker.Url() << "?post_id='\n"
      << "for ((i = 1; i <= " << topics << "; i++)); do\n"
      << "  n=$(curl -s \"${base}${i}&how_many\")\n"
      << "done\n";
  }
  checker.Arm(static_cast<uint64_t>(topics));
  const e2e::RunResult poll =
      e2e::Run("bash", {QString::fromStdString(script.string())}, bench::EnvironmentWith({}), 600s);
  PassResult result;
  if (poll.finished && checker.WaitAnswered(5s)) {
    result.seconds = checker.ArmedSeconds();
  }
  return result;
}

// What the main thread feels: how long it waits for data_lock while a real pass
// runs, probing every millisecond.
struct LockWaits {
  double longest_seconds = 0;
  double mean_seconds = 0;
  long probes = 0;
};

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoi(item));
  return out;
}

std::string Ms(const bench::Stats& s) {
  return bench::Triple({s.min * 1e3, s.median * 1e3, s.max * 1e3, s.count}, 1, "ms");
}

}  // namespace

static int Main(int argc, char** argv) {
  std::vector<int> topic_counts = {1000, 5000, 20000};
  int rounds = 5;
  int curl_max = 1000;
  std::filesystem::path work = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--topics")
      topic_counts = ParseList(argv[i + 1]);
    else if (flag == "--rounds")
      rounds = std::stoi(argv[i + 1]);
    else if (flag == "--curl-max")
      curl_max = std::stoi(argv[i + 1]);
    else if (flag == "--work")
      work = argv[i + 1];
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  TempDir folder(work, "pass-bench");
  bench::Checker checker;
  std::cerr << "checker on " << checker.Url() << "\n";

  // Medians per topic at each N, for the comparison with the smallest N.
  struct PerTopic {
    int topics;
    double cpu_us, lock_us;
  };
  std::vector<PerTopic> per_topic;

  for (int topics : topic_counts) {
    // One untimed pass of each kind: connections, caches and the allocator settle.
    RunListenerPass(checker, topics);
    RunBareLoop(checker, topics);
    RunHttpClientLoop(checker, topics);

    // The cheap kinds run side by side many times, in a rotating order, so that
    // a noisy moment of the machine does not always fall on the same one; wrk
    // and the curl script, which take seconds, run `rounds` times in between.
    const int paired = std::clamp(60000 / topics, rounds, 60);
    const int curl_topics = std::min(topics, curl_max);
    std::vector<double> listener_s, listener_cpu, bare_s, bare_cpu, client_s, wrk_rps, curl_s;
    std::vector<double> held, longest;
    std::vector<double> vs_bare, vs_client;
    int slow_done = 0;
    for (int round = 0; round < paired; ++round) {
      double l = -1, b = -1, c = -1;
      for (int k = 0; k < 3; ++k) {
        switch ((k + round) % 3) {
          case 0: {
            PassResult r = RunListenerPass(checker, topics);
            l = r.seconds;
            listener_cpu.push_back(r.cpu_seconds);
            held.push_back(r.lock_held_seconds);
            longest.push_back(r.lock_longest_seconds);
            break;
          }
          case 1: {
            PassResult r = InFreshThread("bare loop", [&] { return RunBareLoop(checker, topics); });
            b = r.seconds;
            bare_cpu.push_back(r.cpu_seconds);
            break;
          }
          case 2:
            c = InFreshThread("client loop", [&] {
                  return RunHttpClientLoop(checker, topics);
                }).seconds;
            break;
        }
      }
      listener_s.push_back(l);
      bare_s.push_back(b);
      client_s.push_back(c);
      vs_bare.push_back(b / l);
      vs_client.push_back(c / l);
      std::cerr << "N=" << topics << " round " << round + 1 << ": listener " << l * 1e3
                << " ms, bare " << b * 1e3 << " ms, HttpClient " << c * 1e3 << " ms\n";
      while (slow_done < rounds && slow_done * paired <= round * rounds) {
        const double w = RunWrk(checker);
        // Each curl process is independent of the others, so a run over fewer
        // topics scales to N.
        const double u =
            RunCurlProcesses(checker, curl_topics, folder.path()).seconds * topics / curl_topics;
        wrk_rps.push_back(w);
        curl_s.push_back(u);
        std::cerr << "N=" << topics << " slow " << slow_done + 1 << ": wrk " << w << " req/s, curl "
                  << u * 1e3 << " ms\n";
        ++slow_done;
      }
    }

    const std::string n = "N=" + std::to_string(topics);
    const bench::Stats l = bench::Summarise(listener_s);
    const std::string ours = Ms(l) + " (" + bench::Fixed(topics / l.median, 0) + " req/s)";
    // Paired ratios: median over the rounds, with their range.
    auto paired_ratio = [](const std::vector<double>& v) {
      const bench::Stats s = bench::Summarise(v);
      return bench::Fixed(s.median, 2) + "× (" + bench::Fixed(s.min, 2) + "–" +
             bench::Fixed(s.max, 2) + ")";
    };
    const double vs_bare_median = bench::Summarise(vs_bare).median;
    bench::PrintRow({"1 pass, " + n + " (" + std::to_string(paired) + " runs)", ours,
                     "(a) bare libcurl loop, one handle", Ms(bench::Summarise(bare_s)),
                     paired_ratio(vs_bare) + " of its speed", "≥ 0.9×",
                     vs_bare_median >= 0.9 ? "yes" : "no"});
    bench::PrintRow({"1 pass, " + n, "", "(a') HttpClient::Get loop (site/)",
                     Ms(bench::Summarise(client_s)), paired_ratio(vs_client) + " of its speed", "—",
                     "—"});
    const bench::Stats w = bench::Summarise(wrk_rps);
    bench::PrintRow({"1 pass, " + n, "",
                     "(b) wrk -t1 -c1 -d2s, one address (" + std::to_string(w.count) + " runs)",
                     bench::Triple(w, 0, "req/s"),
                     bench::Fixed(topics / l.median / w.median, 2) + "× of its speed", "—", "—"});
    const bench::Stats u = bench::Summarise(curl_s);
    bench::PrintRow(
        {"1 pass, " + n, "",
         "(c) one curl process per topic" +
             (curl_topics < topics ? " (" + std::to_string(curl_topics) + " topics run, scaled)"
                                   : std::string()) +
             " (" + std::to_string(u.count) + " runs)",
         Ms(u), bench::Fixed(u.median / l.median, 1) + "× faster", "≥ 5× faster",
         u.median / l.median >= 5 ? "yes" : "no"});
    const bench::Stats lc = bench::Summarise(listener_cpu);
    const bench::Stats bc = bench::Summarise(bare_cpu);
    bench::PrintRow({"1 pass CPU time (listener thread), " + n,
                     Ms(lc) + " (" + bench::Fixed(lc.median / topics * 1e6, 1) + " µs/topic)",
                     "(a) bare loop's thread", Ms(bc), bench::Fixed(lc.median / bc.median, 2) + "×",
                     "—", "—"});

    const bench::Stats ht = bench::Summarise(held);
    const bench::Stats hl = bench::Summarise(longest);
    per_topic.push_back({topics, lc.median / topics * 1e6, ht.median / topics * 1e6});
    bench::PrintRow(
        {"1 data_lock held by the pass (count, find, address, store), " + n,
         bench::Triple({ht.min * 1e3, ht.median * 1e3, ht.max * 1e3, ht.count}, 2, "ms") + " (" +
             bench::Fixed(ht.median / topics * 1e6, 2) + " µs/topic); longest hold " +
             bench::Triple({hl.min * 1e6, hl.median * 1e6, hl.max * 1e6, hl.count}, 0, "µs"),
         "the pass", Ms(l), bench::Fixed(100 * ht.median / l.median, 1) + " % of the pass", "—",
         "—"});
  }

  // A pass whose cost per topic does not depend on N: each N against the smallest.
  std::sort(per_topic.begin(), per_topic.end(),
            [](const PerTopic& a, const PerTopic& b) { return a.topics < b.topics; });
  for (size_t i = 1; i < per_topic.size(); ++i) {
    const PerTopic& base = per_topic.front();
    const PerTopic& p = per_topic[i];
    const bool goal = i + 1 == per_topic.size();
    const double cpu_ratio = p.cpu_us / base.cpu_us;
    const std::string against = "the same at N=" + std::to_string(base.topics);
    bench::PrintRow({"1 pass CPU time per topic, N=" + std::to_string(p.topics),
                     bench::Fixed(p.cpu_us, 1) + " µs/topic", against,
                     bench::Fixed(base.cpu_us, 1) + " µs/topic", bench::Fixed(cpu_ratio, 2) + "×",
                     goal ? "≤ 1.15×" : "—", goal ? (cpu_ratio <= 1.15 ? "yes" : "no") : "—"});
    bench::PrintRow({"1 data_lock held per topic, N=" + std::to_string(p.topics),
                     bench::Fixed(p.lock_us, 2) + " µs/topic", against,
                     bench::Fixed(base.lock_us, 2) + " µs/topic",
                     bench::Fixed(p.lock_us / base.lock_us, 2) + "×", "—", "—"});
  }

  // The main thread's side of the lock during one real pass over the largest list.
  const int largest = *std::max_element(topic_counts.begin(), topic_counts.end());
  LockWaits waits;
  std::atomic<bool> pass_over{false};
  RunListenerPass(checker, largest, [&] {
    double total = 0;
    while (!pass_over.load()) {
      const auto t0 = Clock::now();
      data_lock.lock();
      const double waited = bench::Seconds(Clock::now() - t0);
      data_lock.unlock();
      total += waited;
      waits.longest_seconds = std::max(waits.longest_seconds, waited);
      ++waits.probes;
      if (checker.Answered() >= static_cast<uint64_t>(largest)) pass_over = true;
      std::this_thread::sleep_for(1ms);
    }
    waits.mean_seconds = waits.probes ? total / static_cast<double>(waits.probes) : 0;
  });
  bench::PrintRow({"1 main thread's wait for data_lock during a pass, N=" + std::to_string(largest),
                   "longest " + bench::Fixed(waits.longest_seconds * 1e6, 1) + " µs, mean " +
                       bench::Fixed(waits.mean_seconds * 1e6, 2) + " µs (" +
                       std::to_string(waits.probes) + " probes)",
                   "one frame at 60 Hz", "16 667 µs", "—", "—", "—"});
  curl_global_cleanup();
  return 0;
}

int main(int argc, char** argv) {
  return bench::MainReportingErrors("pass_bench", Main, argc, argv);
}
