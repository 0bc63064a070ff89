// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "core/files.h"
#include "core/text.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"

extern char** environ;

namespace bench {

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

Stats Summarise(std::vector<double> values) {
  Stats s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.min = values.front();
  s.max = values.back();
  const size_t n = values.size();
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

void PrintRow(const Row& row) {
  std::cout << "ROW|" << row.measure << "|" << row.ours << "|" << row.reference << "|"
            << row.ref_value << "|" << row.ratio << "|" << row.goal << "|" << row.met << std::endl;
}

// ---- Checker ------------------------------------------------------------------------------

Checker::Checker(std::chrono::seconds lifetime) {
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_max_count(std::numeric_limits<size_t>::max());
  server_.set_keep_alive_timeout(60);
  server_.Get("/forums/post_test.php", [this](const httplib::Request& req, httplib::Response& res) {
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
      if (delay_.count() > 0) cv_.wait_for(lock, delay_, [this] { return stopping_; });
    }
    res.set_content(req.has_param("name") ? "title" : std::to_string(kReplies), "text/plain");
  });
  // The logger runs once the answer has been written.
  server_.set_logger([this](const httplib::Request&, const httplib::Response&) {
    const uint64_t n = ++answered_;
    std::lock_guard lock(mutex_);
    if (n == expected_) {
      last_ = Clock::now();
      cv_.notify_all();
    }
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 5000 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  watchdog_ = std::thread([this, lifetime] {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, lifetime, [this] { return stopping_; })) {
      std::cerr << "checker: lifetime over, stopping\n";
    }
    lock.unlock();
    server_.stop();
  });
}

Checker::~Checker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
  }
  watchdog_.join();
  thread_.join();
}

std::string Checker::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/forums/post_test.php";
}

std::string Checker::CountUrl(int32_t post_id) const {
  return Url() + "?post_id=" + std::to_string(post_id) + "&how_many";
}

void Checker::SetAnswerDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void Checker::Arm(uint64_t expected, std::function<void()> on_first) {
  std::lock_guard lock(mutex_);
  answered_ = 0;
  expected_ = expected;
  first_seen_ = false;
  on_first_ = std::move(on_first);
}

bool Checker::WaitAnswered(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] {
    return answered_.load() >= expected_ || stopping_;
  }) && answered_.load() >= expected_;
}

double Checker::ArmedSeconds() const {
  std::lock_guard lock(mutex_);
  return Seconds(last_ - first_);
}

// ---- /proc --------------------------------------------------------------------------------

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double ProcessCpuSeconds(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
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
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {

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
  return StatusValue(ReadText("/proc/" + std::to_string(pid) + "/status"), key);
}

double ThreadCpuSeconds(pid_t pid, pid_t tid) {
  const std::string text =
      ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  if (text.empty()) return -1;
  return std::strtod(text.c_str(), nullptr) / 1e9;
}

std::vector<TaskReading> Tasks(pid_t pid) {
  std::vector<TaskReading> out;
  for (pid_t tid : TaskIds(pid)) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    const std::string status = ReadText(base + "/status");
    if (status.empty()) continue;
    TaskReading r;
    r.tid = tid;
    r.name = Chomp(ReadText(base + "/comm"));
    r.switches = StatusValue(status, "voluntary_ctxt_switches:") +
                 StatusValue(status, "nonvoluntary_ctxt_switches:");
    r.cpu_seconds = ThreadCpuSeconds(pid, tid);
    out.push_back(r);
  }
  return out;
}

pid_t FindOwnThread(const std::string& name) {
  const pid_t self = getpid();
  for (pid_t tid : TaskIds(self)) {
    const std::string comm = Chomp(ReadText("/proc/self/task/" + std::to_string(tid) + "/comm"));
    if (comm == name) return tid;
  }
  return 0;
}

// ---- Processes ----------------------------------------------------------------------------

Child Spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
            const std::map<std::string, std::string>& env, const std::filesystem::path& log,
            const std::vector<std::string>& unset) {
  std::vector<std::string> env_lines;
  for (char** e = environ; *e; ++e) {
    const std::string line = *e;
    const std::string name = line.substr(0, line.find('='));
    if (env.count(name) || std::find(unset.begin(), unset.end(), name) != unset.end()) continue;
    env_lines.push_back(line);
  }
  for (const auto& [name, value] : env) env_lines.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(env_lines.size() + 1);
  for (auto& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  argp.reserve(args.size() + 1);
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  Child child;
  child.started = Clock::now();
  const int rc = posix_spawnp(&child.pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return child;
}

bool WaitChild(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  const auto deadline = Clock::now() + timeout;
  int st = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (status) *status = st;
      return true;
    }
    if (r < 0) return false;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  if (status) *status = st;
  return false;
}

bool Alive(pid_t pid) {
  return kill(pid, 0) == 0;
}

// ---- Watch lists --------------------------------------------------------------------------

namespace {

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
  ScopedCurrentDir here(folder);
  ForumData data;
  SetupValues grid;
  grid.SetRowValue(kCheckerUrlRow, checker_url);
  grid.SetRowValue(kIntervalRow, std::to_string(interval_sec));
  // Not the example address, with which the window refuses every add.
  grid.SetRowValue(kForumUrlRow, "http://127.0.0.1:9/forums/index.php");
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
  if (code != kFileOk && !(topics == 0 && code == kFileNothing)) {
    throw std::runtime_error("SavePosts failed: " + std::to_string(code));
  }
}

TempFolder::TempFolder(const std::filesystem::path& parent, const std::string& prefix) {
  std::filesystem::create_directories(parent);
  std::string pattern = (parent / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace bench
