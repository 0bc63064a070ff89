// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the benchmarks share: a loopback checker that counts and times what it
// answers, statistics over repeated runs, readings from /proc, and the files of
// a watch list written with the project's own savers.

#include <httplib.h>
#include <sys/types.h>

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

namespace bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);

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

  int port() const { return port_; }
  std::string Url() const;  // the checker_url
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
  httplib::Server server_;
  std::thread thread_;
  std::thread watchdog_;
  int port_ = 0;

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

std::string ReadText(const std::string& path);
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

// ---- Processes ----------------------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  Clock::time_point started;
};
// Starts argv in `cwd` with `env` added to (or replacing in) this environment;
// stdout and stderr go to `log`. Names in `unset` are taken out.
Child Spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
            const std::map<std::string, std::string>& env, const std::filesystem::path& log,
            const std::vector<std::string>& unset = {});
// Waits for the child's end for at most `timeout`; kills it after that. True if
// it ended by itself.
bool WaitChild(pid_t pid, std::chrono::milliseconds timeout, int* status = nullptr);
bool Alive(pid_t pid);

// ---- A watch list on disk -----------------------------------------------------------------

// Writes posts.dat with `topics` posts (numbers 1..topics, each with the count
// the checker answers) and setup.dat pointing at `checker_url`, both through
// SavePosts and SaveSetup in `folder`.
void WriteWatchList(const std::filesystem::path& folder, int topics, const std::string& checker_url,
                    int interval_sec);

// A fresh folder under `parent`, removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::filesystem::path& parent, const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The count every post is stored with, and the checker's answer to it.
constexpr int32_t kReplies = 5;

}  // namespace bench
