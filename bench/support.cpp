// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/support.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "core/files.h"
#include "core/text.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "support/settings.h"

namespace bench {

// Returns the body's own exit code, or 1 after printing what was thrown. Only types derived from
// std::exception are caught, which includes what std::stoi throws on a flag value that is no
// number.
int MainReportingErrors(const char* name, int (*body)(int, char**), int argc, char** argv) {
  try {
    return body(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << "\n";
  }
  return 1;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Takes the values by copy because it sorts them. An empty input gives all zeros, so look at count
// before trusting the rest.
Stats Summarise(std::vector<double> values) {
  Stats s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.min = values.front();
  s.max = values.back();
  const size_t n = values.size();
  // For an even count this is the mean of the middle two: 1, 2, 4, 10 gives (2 + 4) / 2 = 3.
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return s;
}

std::string Fixed(double value, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

std::string Triple(const Stats& s, int digits, const std::string& unit) {
  return Fixed(s.min, digits) + " / " + Fixed(s.median, digits) + " / " + Fixed(s.max, digits) +
         (unit.empty() ? "" : " " + unit);
}

// Cells are written as they are, so none may contain "|". std::endl flushes each row at once.
void PrintRow(const Row& row) {
  std::cout << "ROW|" << row.measure << "|" << row.ours << "|" << row.reference << "|"
            << row.ref_value << "|" << row.ratio << "|" << row.goal << "|" << row.met << std::endl;
}

// ---- Checker ------------------------------------------------------------------------------

Checker::Checker(std::chrono::seconds lifetime) {
  // The program's connection is kept however long it waits between passes.
  server_.server.set_keep_alive_max_count(std::numeric_limits<size_t>::max());
  server_.server.set_keep_alive_timeout(60);
  server_.server.Get(
      kCheckerScriptPath, [this](const httplib::Request& req, httplib::Response& res) {
        // The callback is swapped out under the lock, so it runs once per Arm, and called after
        // the lock is released, so it may itself use methods that take mutex_.
        std::function<void()> first;
        {
          std::lock_guard lock(mutex_);
          if (!first_seen_) {
            first_seen_ = true;
            first_ = Clock::now();
            first.swap(on_first_);
          }
        }
        if (first) first();
        {
          std::unique_lock lock(mutex_);
          // Waiting on cv_ instead of sleeping frees mutex_ for other requests and lets the
          // destructor cut the delay short. A wake-up for the expected answer leaves stopping_
          // false, so the wait goes on.
          if (delay_.count() > 0) cv_.wait_for(lock, delay_, [this] { return stopping_; });
        }
        res.set_content(req.has_param("name") ? "title" : std::to_string(kReplies), "text/plain");
      });
  // The logger runs once the answer has been written.
  server_.server.set_logger([this](const httplib::Request&, const httplib::Response&) {
    // Title answers count here as well as count answers. After Arm(1000) the 1000th answer sets
    // last_ and wakes WaitAnswered; later ones leave last_ alone.
    const uint64_t n = ++answered_;
    std::lock_guard lock(mutex_);
    if (n == expected_) {
      last_ = Clock::now();
      cv_.notify_all();
    }
  });
  server_.Start();
  watchdog_ = std::thread([this, lifetime] {
    std::unique_lock lock(mutex_);
    // Ends on the destructor's stopping_ or when the lifetime runs out, and the server is stopped
    // either way. Running out does not set stopping_, so a WaitAnswered under way still lasts
    // until its own timeout.
    if (!cv_.wait_for(lock, lifetime, [this] { return stopping_; })) {
      std::cerr << "checker: lifetime over, stopping\n";
    }
    // Handlers and the logger need mutex_ to finish an answer, so it must not be held while the
    // server stops.
    lock.unlock();
    server_.Stop();
  });
}

Checker::~Checker() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between its check
    // and its sleep. The join then makes sure the server has been stopped before the members go.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
  }
  watchdog_.join();
}

std::string Checker::CountUrl(int32_t post_id) const {
  return Url() + "?post_id=" + std::to_string(post_id) + "&how_many";
}

void Checker::SetAnswerDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

// An answer still in progress here would count towards the new measurement, so call this while no
// request is under way. The answer delay stays as it was.
void Checker::Arm(uint64_t expected, std::function<void()> on_first) {
  std::lock_guard lock(mutex_);
  answered_ = 0;
  expected_ = expected;
  first_seen_ = false;
  on_first_ = std::move(on_first);
}

// The count is checked again after the wait because stopping_ can end it too; that case returns
// false.
bool Checker::WaitAnswered(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] {
    return answered_.load() >= expected_ || stopping_;
  }) && answered_.load() >= expected_;
}

// Meaningful only once the expected answer has been written: until then last_ belongs to an
// earlier measurement, or was never set.
double Checker::ArmedSeconds() const {
  std::lock_guard lock(mutex_);
  return Seconds(last_ - first_);
}

// ---- /proc --------------------------------------------------------------------------------

double ProcessCpuSeconds(pid_t pid) {
  const std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces or ")", so the fields are counted from the last
  // ")". In "42 (a) b) S 1" the rest starts at "S".
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  // Both times are in clock ticks: 250 + 50 ticks at 100 per second make 3 s.
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {

// The key must include its colon, since strtol starts right behind it, skips blanks and stops at
// the unit: "VmRSS:   1234 kB" gives 1234.
long StatusValue(const std::string& status, const char* key) {
  const size_t at = status.find(std::string(key));
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + std::strlen(key), nullptr, 10);
}

std::vector<pid_t> TaskIds(pid_t pid) {
  std::vector<pid_t> ids;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    closedir(d);
  }
  return ids;
}

std::string Chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

long StatusKb(pid_t pid, const char* key) {
  return StatusValue(ReadBytes("/proc/" + std::to_string(pid) + "/status"), key);
}

// The first schedstat field is nanoseconds on a CPU, and strtod stops at the space after it:
// "2500000000 1200 42" gives 2.5.
double ThreadCpuSeconds(pid_t pid, pid_t tid) {
  const std::string text =
      ReadBytes("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  if (text.empty()) return -1;
  return std::strtod(text.c_str(), nullptr) / 1e9;
}

std::vector<TaskReading> Tasks(pid_t pid) {
  std::vector<TaskReading> out;
  for (pid_t tid : TaskIds(pid)) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    const std::string status = ReadBytes(base + "/status");
    // A thread may end between the listing and this read; it is then left out.
    if (status.empty()) continue;
    TaskReading r;
    r.tid = tid;
    r.name = Chomp(ReadBytes(base + "/comm"));
    // The first key is also the tail of the second. The search finds the right line because the
    // kernel prints the voluntary count first.
    r.switches = StatusValue(status, "voluntary_ctxt_switches:") +
                 StatusValue(status, "nonvoluntary_ctxt_switches:");
    r.cpu_seconds = ThreadCpuSeconds(pid, tid);
    out.push_back(r);
  }
  return out;
}

// Linux keeps at most 15 bytes of a thread's name, so a longer name never matches. Among threads
// of the same name the first one listed wins.
pid_t FindOwnThread(const std::string& name) {
  const pid_t self = getpid();
  for (pid_t tid : TaskIds(self)) {
    const std::string comm = Chomp(ReadBytes("/proc/self/task/" + std::to_string(tid) + "/comm"));
    if (comm == name) return tid;
  }
  return 0;
}

bool Alive(pid_t pid) {
  // Signal 0 delivers nothing and only checks that the process exists and may be signalled.
  return kill(pid, 0) == 0;
}

// ---- Processes ----------------------------------------------------------------------------

QProcessEnvironment EnvironmentWith(const std::map<std::string, std::string>& set,
                                    const std::vector<std::string>& unset) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Removal comes first, so a name given in both arguments ends up set.
  for (const std::string& name : unset) env.remove(QString::fromStdString(name));
  for (const auto& [name, value] : set) {
    env.insert(QString::fromStdString(name), QString::fromStdString(value));
  }
  return env;
}

// ---- Watch lists --------------------------------------------------------------------------

namespace {

// The current directory belongs to the whole process, so no other thread should use relative paths
// while this object lives. The destructor restores it even when a saver's failure throws.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& dir)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace

void WriteWatchList(const std::filesystem::path& folder, int topics, const std::string& checker_url,
                    int interval_sec) {
  // The savers are given no folder, so they work in the current one.
  ScopedCurrentDir here(folder);
  ForumData data;
  SetupValues grid;
  grid.SetRowValue(kCheckerUrlRow, checker_url);
  grid.SetRowValue(kIntervalRow, std::to_string(interval_sec));
  grid.SetRowValue(kForumUrlRow, kTestForumUrl);
  if (SaveSetup(data, grid) != kFileOk) throw std::runtime_error("SaveSetup failed");
  const std::string title = platform::Utf8ToCp1251("Тема для замера номер ");
  for (int i = 1; i <= topics; ++i) {
    SPostInfo* post = NewPostInfo();
    SetField(post->title, title + std::to_string(i));
    post->forum_id = 3;
    post->post_id = i;
    post->replies = kReplies;
    post->last_request = platform::Now();
    data.post_list.push_back(post);
  }
  data.posts_file_read = true;  // a fresh folder: the file may be written
  const int code = SavePosts(data);
  // An empty list is reported as kFileNothing, which is accepted only when no topics were asked
  // for.
  if (code != kFileOk && !(topics == 0 && code == kFileNothing)) {
    throw std::runtime_error("SavePosts failed: " + std::to_string(code));
  }
}

}  // namespace bench
