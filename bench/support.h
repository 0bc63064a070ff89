// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the benchmarks share beside the tests' support (processes, folders,
// files and the loopback server, which they use as the tests do): a loopback
// checker that counts and times what it answers, statistics over repeated
// runs, readings from /proc, and the files of a watch list written with the
// project's own savers.

#include <sys/types.h>

#include <QProcessEnvironment>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);

// Runs a benchmark's `body` and reports what it throws (a folder or a port it
// cannot have) under the benchmark's `name`, as a failure.
int MainReportingErrors(const char* name, int (*body)(int, char**), int argc, char** argv);

// ---- Statistics ---------------------------------------------------------------------------

struct Stats {
  double min = 0, median = 0, max = 0;
  size_t count = 0;
};
Stats Summarise(std::vector<double> values);

// ---- The table ----------------------------------------------------------------------------

// One row of the result table; rows go to stdout as "ROW|..." lines that
// scripts/bench collects, everything else a benchmark prints is its log.
struct Row {
  std::string measure;
  std::string ours;       // "min / median / max unit"
  std::string reference;  // what we are set against
  std::string ref_value;
  std::string ratio;
  std::string goal;
  std::string met;  // "yes", "no" or "—"
};
void PrintRow(const Row& row);
// "a / b / c" with `digits` decimals and a unit.
std::string Triple(const Stats& s, int digits, const std::string& unit);
std::string Fixed(double value, int digits);

// ---- A checker on 127.0.0.1 ---------------------------------------------------------------

// Answers every count query with the same number, so the listener finds no change
// and runs its pass without a hand-over to the main thread. TCP_NODELAY and
// unlimited keep-alive: a reused connection never waits on a delayed ACK.
// Stops by itself after `lifetime`.
class Checker {
 public:
  explicit Checker(std::chrono::seconds lifetime = std::chrono::minutes(20));
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  int port() const { return server_.port(); }
  std::string Url() const { return server_.CheckerUrl(); }
  std::string CountUrl(int32_t post_id) const;

  // Starts a new measurement: the next request is the first; `on_first` runs in
  // the server's thread when it arrives, before it is answered.
  void Arm(uint64_t expected, std::function<void()> on_first = nullptr);
  // Waits until `expected` answers have been written since Arm.
  bool WaitAnswered(std::chrono::milliseconds timeout);
  // First request's arrival to the `expected`-th answer written.
  double ArmedSeconds() const;
  uint64_t Answered() const { return answered_.load(); }
  // Every answer from now on comes this much after its request, as from a slow server.
  void SetAnswerDelay(std::chrono::milliseconds delay);

 private:
  HttplibServer server_;
  std::thread watchdog_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  uint64_t expected_ = 0;
  bool first_seen_ = false;
  std::function<void()> on_first_;
  Clock::time_point first_, last_;
  std::atomic<uint64_t> answered_{0};
  std::chrono::milliseconds delay_{0};
};

// ---- /proc --------------------------------------------------------------------------------

// utime + stime of a process (all its threads, ended ones included), in seconds.
double ProcessCpuSeconds(pid_t pid);
// A "Key:   value kB" line of /proc/PID/status, in kB; -1 if absent.
long StatusKb(pid_t pid, const char* key);
struct TaskReading {
  pid_t tid;
  std::string name;
  long switches;       // voluntary + nonvoluntary context switches
  double cpu_seconds;  // time on a CPU (schedstat), in seconds
};
// Every live thread of `pid`.
std::vector<TaskReading> Tasks(pid_t pid);
// The thread of this process named `name`, or 0.
pid_t FindOwnThread(const std::string& name);
// A thread's time on a CPU (schedstat), in seconds; -1 if it has gone.
double ThreadCpuSeconds(pid_t pid, pid_t tid);
// Whether a process that is not our child is there (ours: e2e::Child::Running).
bool Alive(pid_t pid);

// ---- Processes ----------------------------------------------------------------------------

// This process's environment with `set` put in and the names in `unset` taken
// out: what a program that a benchmark starts sees.
QProcessEnvironment EnvironmentWith(const std::map<std::string, std::string>& set,
                                    const std::vector<std::string>& unset = {});

// ---- A watch list on disk -----------------------------------------------------------------

// Writes posts.dat with `topics` posts (numbers 1..topics, each with the count
// the checker answers) and setup.dat pointing at `checker_url`, both through
// SavePosts and SaveSetup in `folder`.
void WriteWatchList(const std::filesystem::path& folder, int topics, const std::string& checker_url,
                    int interval_sec);

// The count every post is stored with, and the checker's answer to it.
constexpr int32_t kReplies = 5;

}  // namespace bench
