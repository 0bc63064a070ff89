// SPDX-License-Identifier: GPL-3.0-or-later
// нитеглаз beside two feed readers from Debian, RSS Guard and QuiteRSS: the same
// display (Xvfb with a tray host), the same loopback server, each program in a
// home folder of its own, watching as many items (topics for us, feeds for them)
// as the others, its list written into its own files before it starts. Per
// round and program: the fetch it makes at start (the server's first request to
// its N-th answer), the CPU that round costs until the process tree is quiet,
// its memory then, and the idle CPU over a minute, all three side by side.
//
// Usage: peers_bench [--items 100,1000] [--rounds 5] [--idle-seconds 60] [--work DIR]
//                    [--program PATH]   another build of нитеглаз than this one's
//        peers_bench serve [--items N] [--seconds S]   the server alone, for trying by hand
//
// Needs DISPLAY with a tray host and both readers installed; `scripts/bench peers`
// installs them from Debian and starts Xvfb and trayer.
//
// What makes each program run headless and unattended, as root too:
// - All three: HOME of its own with XDG_RUNTIME_DIR and TMPDIR inside it; the XDG_*_HOME
//   folders and the proxy variables taken out, so that everything lands in that
//   home and goes straight to 127.0.0.1; DBUS_SESSION_BUS_ADDRESS set to a socket
//   that does not exist. Without the variable libdbus autolaunches a session bus
//   that outlives the program; with a bus that cannot be reached Qt's tray icon
//   uses XEmbed, as ours does without a bus.
// - RSS Guard: its article viewer is Qt WebEngine, whose Chromium refuses to run
//   as root inside its sandbox: QTWEBENGINE_DISABLE_SANDBOX=1 when root.
//   --no-single-instance, so that no other instance on the machine takes the
//   start over. Its first start asks for an account type in a dialog; instead the
//   benchmark starts it once so that it creates its database, stops it, and
//   writes a standard RSS account and the feeds into that database, and into its
//   config.ini: fetch every feed at start without the default delay, no check for
//   a new version.
// - QuiteRSS: one start creates feeds.db and QuiteRss.ini; the feeds go into its
//   feeds table, and the ini asks for an update of all feeds at start, no check
//   for a new version, no usage statistics (it sends them to a web service
//   otherwise) and no splash screen. It allows one instance per user, through a
//   socket in TMPDIR, so each program's TMPDIR is in its home: another QuiteRSS
//   on the machine does not take the start over.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <variant>

#include "bench/support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::Clock;

constexpr int kItemsPerFeed = bench::kReplies;  // a feed holds as many items as a topic has replies

// ---- The feed server ------------------------------------------------------------------

// One server for all three programs: the checker's count question for нитеглаз
// and a small RSS 2.0 feed per item for the readers. Keep-alive without a limit,
// and more workers than connections at once (RSS Guard opens a new one per feed),
// so that no request waits for a free worker.
class FeedServer {
 public:
  enum Kind { kCount, kFeed, kOther, kKinds };

  FeedServer();
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  std::string Base() const { return http_.Url(""); }
  std::string CheckerUrl() const { return http_.CheckerUrl(); }
  std::string FeedUrl(int id) const { return Base() + "/feeds/" + std::to_string(id) + ".xml"; }
  std::string TopicUrl(int id) const {
    return Base() + "/forum/viewtopic.php?t=" + std::to_string(id);
  }

  // Starts a round: `on_first` runs in the server's thread when the first
  // request of `kind` arrives, before it is answered; the round is over once
  // `expected` different items of `kind` have been answered.
  void Arm(Kind kind, size_t expected, std::function<void()> on_first);
  bool FirstSeen() const;
  bool WaitRound(std::chrono::seconds timeout);
  // Ends the round: no request counts for it any more.
  void Disarm();
  struct Round {
    double seconds = 0;  // first request's arrival to the last item's answer
    uint64_t requests[kKinds] = {};
    size_t connections = 0;  // client ports seen in the round
  };
  Round Result() const;
  uint64_t Requests() const;

 private:
  struct Classified {
    Kind kind;
    int id;
  };
  static Classified Classify(const httplib::Request& req);
  std::string FeedXml(int id) const;

  HttplibServer http_;
  std::string dates_[kItemsPerFeed];

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Kind kind_ = kCount;
  size_t expected_ = 0;
  bool first_seen_ = false, done_ = false;
  std::function<void()> on_first_;
  Clock::time_point first_, last_;
  std::set<int> answered_;
  std::set<int> ports_;
  uint64_t requests_[kKinds] = {};
  uint64_t all_requests_ = 0;
};

FeedServer::FeedServer() {
  // Items a few hours old, the newest first, the same for every feed and round.
  const std::time_t now = std::time(nullptr);
  for (int k = 0; k < kItemsPerFeed; ++k) {
    const std::time_t at = now - std::time_t{3600} * (k + 1);
    std::tm tm{};
    gmtime_r(&at, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    dates_[k] = buf;
  }
  httplib::Server& server = http_.server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(std::numeric_limits<size_t>::max());
  server.set_keep_alive_timeout(5);  // the library's own, which the readers were measured with
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    const Classified c = Classify(req);
    std::function<void()> first;
    {
      std::lock_guard lock(mutex_);
      ++all_requests_;
      ++requests_[c.kind];
      ports_.insert(req.remote_port);
      if (c.kind == kind_ && !first_seen_) {
        first_seen_ = true;
        first_ = Clock::now();
        first.swap(on_first_);
      }
    }
    if (first) first();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get(kCheckerScriptPath, [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.has_param("name") ? "title" : std::to_string(bench::kReplies),
                    "text/plain");
  });
  server.Get(R"(/feeds/(\d+)\.xml)", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(FeedXml(Classify(req).id), "application/rss+xml; charset=utf-8");
  });
  // The logger runs once the answer has been written.
  server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    const Classified c = Classify(req);
    std::lock_guard lock(mutex_);
    if (c.kind != kind_ || res.status != 200 || done_) return;
    answered_.insert(c.id);
    if (answered_.size() >= expected_) {
      done_ = true;
      last_ = Clock::now();
      cv_.notify_all();
    }
  });
  http_.Start();
}

FeedServer::~FeedServer() {
  http_.Stop();  // before the members its handlers use go
}

FeedServer::Classified FeedServer::Classify(const httplib::Request& req) {
  if (req.path == kCheckerScriptPath && req.has_param("post_id")) {
    return {kCount, std::atoi(req.get_param_value("post_id").c_str())};
  }
  int id = 0;
  if (std::sscanf(req.path.c_str(), "/feeds/%d.xml", &id) == 1) return {kFeed, id};
  return {kOther, 0};
}

std::string FeedServer::FeedXml(int id) const {
  const std::string n = std::to_string(id);
  const std::string page = TopicUrl(id);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>";
  xml += "<title>Тема " + n + "</title><link>" + page + "</link><description>Ответы в теме " + n +
         "</description>";
  for (int k = kItemsPerFeed; k >= 1; --k) {
    const std::string r = std::to_string(k);
    xml += "<item><title>Ответ " + r + " в теме " + n + "</title><link>" + page + "#p" + r +
           "</link><guid isPermaLink=\"false\">topic-" + n + "-reply-" + r + "</guid><pubDate>" +
           dates_[kItemsPerFeed - k] + "</pubDate><description>Текст ответа " + r +
           ".</description></item>";
  }
  return xml + "</channel></rss>\n";
}

void FeedServer::Arm(Kind kind, size_t expected, std::function<void()> on_first) {
  std::lock_guard lock(mutex_);
  kind_ = kind;
  expected_ = expected;
  first_seen_ = done_ = false;
  on_first_ = std::move(on_first);
  answered_.clear();
  ports_.clear();
  std::fill(std::begin(requests_), std::end(requests_), 0);
}

bool FeedServer::FirstSeen() const {
  std::lock_guard lock(mutex_);
  return first_seen_;
}

void FeedServer::Disarm() {
  std::lock_guard lock(mutex_);
  kind_ = kKinds;
  on_first_ = nullptr;
}

bool FeedServer::WaitRound(std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return done_; });
}

FeedServer::Round FeedServer::Result() const {
  std::lock_guard lock(mutex_);
  Round r;
  r.seconds = bench::Seconds(last_ - first_);
  std::copy(std::begin(requests_), std::end(requests_), std::begin(r.requests));
  r.connections = ports_.size();
  return r;
}

uint64_t FeedServer::Requests() const {
  std::lock_guard lock(mutex_);
  return all_requests_;
}

// ---- Process trees ------------------------------------------------------------------------

pid_t PidOf(const e2e::Child& child) {
  return static_cast<pid_t>(child.Pid());
}

// Fields of /proc/PID/stat after the command name, which may hold blanks.
std::vector<std::string> StatFields(pid_t pid) {
  const std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 2));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// The root and every process below it (RSS Guard's web engine starts two zygotes
// and a renderer under one of them).
std::vector<pid_t> Tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::vector<std::string> f = StatFields(pid);
    if (f.size() > 1) children.emplace(std::stoi(f[1]), pid);  // field 4, ppid
  }
  std::vector<pid_t> tree = {root};
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

// CPU seconds of the processes: each one's own utime and stime, and those of its
// children that have ended and been waited for, so that nothing that ended is lost.
double CpuSeconds(const std::vector<pid_t>& pids) {
  double ticks = 0;
  for (pid_t pid : pids) {
    const std::vector<std::string> f = StatFields(pid);
    // utime, stime, cutime, cstime are fields 14 to 17 of the file.
    for (size_t i = 11; i <= 14 && i < f.size(); ++i) ticks += std::stod(f[i]);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double TreeCpuSeconds(pid_t root) {
  return CpuSeconds(Tree(root));
}

struct Memory {
  double main_kb = 0;     // VmRSS of the program itself
  double helpers_kb = 0;  // VmRSS of the processes it started
  int helpers = 0;
};

Memory ReadMemory(pid_t root) {
  Memory m;
  for (pid_t pid : Tree(root)) {
    const double rss = static_cast<double>(bench::StatusKb(pid, "VmRSS:"));
    if (pid == root) {
      m.main_kb = rss;
    } else if (rss > 0) {
      m.helpers_kb += rss;
      ++m.helpers;
    }
  }
  return m;
}

// Waits until the tree spends under 1 % of a core over 10 s, and gives its CPU
// seconds when the work ended: at the last sample of that stretch that still
// rose by two clock ticks or more, else at its start (at the time-out, its CPU
// then). Shorter stretches end too soon: QuiteRSS works for another 0.4 s about
// 10 s after its round seems over.
struct Quiet {
  double cpu_s;
  Clock::time_point since;
};
Quiet WaitQuiet(e2e::Child& program, std::chrono::seconds timeout) {
  const pid_t root = PidOf(program);
  constexpr auto kStretch = 10s;
  constexpr double kQuietCpu = 0.1;
  const double busy = 2.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::deque<std::pair<Clock::time_point, double>> samples;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    samples.emplace_back(Clock::now(), TreeCpuSeconds(root));
    while (samples.size() > 1 && samples.back().first - samples[1].first >= kStretch) {
      samples.pop_front();
    }
    if (samples.back().first - samples.front().first >= kStretch &&
        samples.back().second - samples.front().second < kQuietCpu) {
      size_t end = 0;
      for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].second - samples[i - 1].second >= busy) end = i;
      }
      return {samples[end].second, samples[end].first};
    }
    if (Clock::now() > deadline || !program.Running()) {
      std::cerr << "pid " << root << " not quiet within the time allowed\n";
      return {samples.back().second, samples.back().first};
    }
    std::this_thread::sleep_for(250ms);
  }
}

// SIGTERM, then SIGKILL for whatever of the tree is left after 15 s.
void StopTree(e2e::Child& program) {
  const pid_t root = PidOf(program);
  const std::vector<pid_t> tree = Tree(root);
  kill(root, SIGTERM);
  program.WaitExit(15s);
  if (program.Running()) {
    std::cerr << "pid " << root << " killed after 15 s\n";
    kill(root, SIGKILL);
    program.WaitExit(5s);
  }
  const auto deadline = Clock::now() + 5s;
  for (pid_t pid : tree) {
    while (pid != root && bench::Alive(pid) && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    if (pid != root && bench::Alive(pid)) kill(pid, SIGKILL);
  }
}

// ---- SQLite -------------------------------------------------------------------------------

class Database {
 public:
  explicit Database(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      const std::string error = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + file.string() + ": " + error);
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + text + " in " + sql);
    }
  }
  // Runs `sql` once per row, each value bound in order as text or integer.
  using Value = std::variant<std::string, int64_t>;
  void InsertRows(const std::string& sql, const std::vector<std::vector<Value>>& rows) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error("sqlite: " + std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }
    Exec("BEGIN");
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        if (const auto* s = std::get_if<std::string>(&row[i])) {
          sqlite3_bind_text(stmt, at, s->c_str(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_int64(stmt, at, std::get<int64_t>(row[i]));
        }
      }
      if (sqlite3_step(stmt) != SQLITE_DONE) {
        const std::string error = sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        throw std::runtime_error("sqlite: " + error + " in " + sql);
      }
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    Exec("COMMIT");
  }
  // True if `sql` gives a row.
  bool HasRow(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
    const bool row = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    return row;
  }

 private:
  sqlite3* db_ = nullptr;
};

// ---- The three programs -------------------------------------------------------------------

struct Program {
  std::string name;  // as the table shows it
  std::string unit;  // what it watches
  FeedServer::Kind kind;
  std::vector<std::string> argv;
  std::map<std::string, std::string> env = {};  // beside the headless environment
  // Writes the program's own files for `items` into the fresh `home`.
  std::function<void(const fs::path& home, int items)> prepare = nullptr;
};

std::map<std::string, std::string> HeadlessEnv(const fs::path& home) {
  return {{"HOME", home.string()},
          {"XDG_RUNTIME_DIR", (home / "runtime").string()},
          {"TMPDIR", (home / "tmp").string()},
          {"QT_QPA_PLATFORM", "xcb"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-session-bus").string()}};
}

const std::vector<std::string> kUnset = {
    "SESSION_MANAGER", "LD_PRELOAD",      "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
    "XDG_STATE_HOME",  "XDG_CONFIG_DIRS", "http_proxy",      "https_proxy",   "HTTP_PROXY",
    "HTTPS_PROXY",     "all_proxy",       "ALL_PROXY",       "no_proxy",      "NO_PROXY"};

std::unique_ptr<e2e::Child> StartIn(const Program& p, const fs::path& home, const fs::path& log) {
  fs::create_directories(home / "tmp");
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  std::map<std::string, std::string> env = HeadlessEnv(home);
  for (const auto& [k, v] : p.env) env[k] = v;
  QStringList args;
  for (size_t i = 1; i < p.argv.size(); ++i) args << QString::fromStdString(p.argv[i]);
  return std::make_unique<e2e::Child>(QString::fromStdString(p.argv.at(0)), args,
                                      bench::EnvironmentWith(env, kUnset), log, home,
                                      e2e::LogMode::kAppend);
}

// The program's first start, which creates `database`; stopped once the
// database answers `ready`.
void FirstStart(const Program& p, const fs::path& home, const fs::path& database,
                const std::string& ready, const fs::path& log) {
  const auto child = StartIn(p, home, log);
  const auto deadline = Clock::now() + 60s;
  bool created = false;
  while (!created && Clock::now() < deadline && child->Running()) {
    std::this_thread::sleep_for(250ms);
    if (fs::exists(database)) {
      try {
        created = Database(database).HasRow(ready);
      } catch (const std::exception&) {
      }
    }
  }
  std::this_thread::sleep_for(1s);  // let it finish what it writes at start
  StopTree(*child);
  // Sockets and locks of that run; every start makes its own.
  fs::remove_all(home / "tmp");
  fs::remove_all(home / "runtime");
  if (!created) throw std::runtime_error(p.name + " did not create " + database.string());
}

// The installed version of a Debian package, upstream part only.
std::string DebianVersion(const std::string& package) {
  std::ifstream status("/var/lib/dpkg/status");
  bool in_package = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Package: ", 0) == 0) in_package = line.substr(9) == package;
    if (in_package && line.rfind("Version: ", 0) == 0) {
      std::string v = line.substr(9);
      if (const size_t colon = v.find(':'); colon != std::string::npos) v = v.substr(colon + 1);
      return v.substr(0, v.find_first_of("+-~"));
    }
  }
  return "";
}

std::string Now8601() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

Program Ours(const FeedServer& server, const std::string& binary) {
  Program p{.name = "нитеглаз", .unit = "topics", .kind = FeedServer::kCount, .argv = {binary}};
  // An interval of an hour: the idle minute, which may come minutes after the
  // start when a reader takes long, holds no second pass.
  p.prepare = [url = server.CheckerUrl()](const fs::path& home, int items) {
    bench::WriteWatchList(home, items, url, 3600);
  };
  return p;
}

Program RssGuard(const FeedServer& server, const fs::path& logs) {
  Program p{.name = "RSS Guard " + DebianVersion("rssguard"),
            .unit = "feeds",
            .kind = FeedServer::kFeed,
            .argv = {"rssguard", "--no-single-instance"}};
  if (geteuid() == 0) p.env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
  p.prepare = [p, &server, logs](const fs::path& home, int items) {
    const fs::path data = home / ".config" / "RSS Guard 4";
    const fs::path database = data / "database" / "database.db";
    FirstStart(p, home, database, "SELECT 1 FROM Information WHERE inf_key = 'schema_version'",
               logs / "peers-first-start.log");
    // What it keeps of its web engine from that start goes; a fresh profile otherwise.
    fs::remove_all(home / ".cache");
    fs::remove_all(home / ".local");
    Database db(database);
    db.Exec(
        "INSERT INTO Accounts (id, type, proxy_type, proxy_host, proxy_port, proxy_username, "
        "proxy_password, custom_data) VALUES (1, 'std-rss', 0, '', 0, '', '', '')");
    // Each row as the program writes a feed added by hand: RSS 2.0 in UTF-8,
    // the account's default fetch interval, at the top level (category -1).
    const std::string custom =
        "{\"encoding\": \"UTF-8\", \"password\": \"\", \"post_process\": \"\", \"protected\": "
        "false, \"source_type\": 0, \"type\": 1, \"username\": \"\"}";
    const int64_t created_ms = static_cast<int64_t>(std::time(nullptr)) * 1000;
    std::vector<std::vector<Database::Value>> rows;
    for (int i = 1; i <= items; ++i) {
      const std::string title = "Тема " + std::to_string(i);
      rows.push_back({title, "Ответы в теме " + std::to_string(i), created_ms, server.FeedUrl(i),
                      std::to_string(i), custom});
    }
    db.InsertRows(
        "INSERT INTO Feeds (title, description, date_created, category, source, update_type, "
        "update_interval, account_id, custom_id, custom_data) VALUES (?, ?, ?, -1, ?, 1, 15, 1, "
        "?, ?)",
        rows);
    QSettings ini(QString::fromStdString((data / "config" / "config.ini").string()),
                  QSettings::IniFormat);
    ini.setValue("main/update_on_start", false);
    ini.setValue("feeds/feeds_update_on_startup", true);
    ini.setValue("feeds/feeds_update_on_startup_delay", 0.0);
    ini.sync();
    if (ini.status() != QSettings::NoError) throw std::runtime_error("cannot write config.ini");
  };
  return p;
}

Program QuiteRss(const FeedServer& server, const fs::path& logs) {
  Program p{.name = "QuiteRSS " + DebianVersion("quiterss"),
            .unit = "feeds",
            .kind = FeedServer::kFeed,
            .argv = {"quiterss"}};
  p.prepare = [p, &server, logs](const fs::path& home, int items) {
    const fs::path database = home / ".local/share/QuiteRss/QuiteRss/feeds.db";
    FirstStart(p, home, database, "SELECT 1 FROM info WHERE name = 'version'",
               logs / "peers-first-start.log");
    fs::remove_all(home / ".cache");
    Database db(database);
    const std::string created = Now8601();
    std::vector<std::vector<Database::Value>> rows;
    for (int i = 1; i <= items; ++i) {
      const std::string title = "Тема " + std::to_string(i);
      rows.push_back({title, title, server.FeedUrl(i), server.TopicUrl(i), created,
                      static_cast<int64_t>(i - 1)});
    }
    db.InsertRows(
        "INSERT INTO feeds (text, title, xmlUrl, htmlUrl, created, rowToParent, parentId, "
        "unread, newCount, undeleteCount) VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0, 0)",
        rows);
    QSettings ini(QString::fromStdString((home / ".config/QuiteRss/QuiteRss.ini").string()),
                  QSettings::IniFormat);
    ini.setValue("Settings/autoUpdatefeedsStartUp", true);
    ini.setValue("Settings/updateCheckEnabled", false);
    ini.setValue("Settings/statisticsEnabled2", false);
    ini.setValue("Settings/showSplashScreen", false);
    ini.sync();
    if (ini.status() != QSettings::NoError) throw std::runtime_error("cannot write QuiteRss.ini");
  };
  return p;
}

// ---- Rounds -------------------------------------------------------------------------------

struct Figures {
  std::vector<double> round_s, round_cpu_s, idle_cpu_s;
  std::vector<Memory> memory;
};

struct Running {
  const Program* program;
  std::unique_ptr<e2e::Child> child;
  fs::path home;
};

// The programs of a round; whatever happens, none outlives it.
class Fleet {
 public:
  Fleet() = default;
  ~Fleet() { StopAll(); }
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;
  std::vector<Running> list;
  void StopAll() {
    for (const Running& r : list) StopTree(*r.child);
    for (const Running& r : list) fs::remove_all(r.home);
    list.clear();
  }
};

void CopyHome(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Starts the program in its copy of the template, measures its first round and
// its memory after it; the program keeps running.
Running FirstRound(FeedServer& server, const Program& p, const fs::path& home, int items,
                   const fs::path& log, Figures& f) {
  // The program's processes as last seen before its first request: at that
  // request the server's thread reads only their stat files, which is quick,
  // instead of walking all of /proc before it answers. Shared with the server's
  // thread, which may still hold it after a round that timed out.
  struct AtFirst {
    std::mutex mutex;
    std::vector<pid_t> tree;
    std::atomic<double> cpu_s{-1};
  };
  const auto at_first = std::make_shared<AtFirst>();
  server.Arm(p.kind, static_cast<size_t>(items), [at_first] {
    std::lock_guard lock(at_first->mutex);
    if (!at_first->tree.empty()) at_first->cpu_s = CpuSeconds(at_first->tree);
  });
  Running r{&p, StartIn(p, home, log), home};
  const auto deadline = Clock::now() + 600s;
  while (!server.FirstSeen() && r.child->Running() && Clock::now() < deadline) {
    std::vector<pid_t> now = Tree(PidOf(*r.child));
    {
      std::lock_guard lock(at_first->mutex);
      at_first->tree.swap(now);
    }
    std::this_thread::sleep_for(20ms);
  }
  const bool answered = server.WaitRound(std::chrono::duration_cast<std::chrono::seconds>(
      std::max(deadline - Clock::now(), Clock::duration::zero())));
  const FeedServer::Round round = server.Result();
  server.Disarm();
  const Quiet quiet = WaitQuiet(*r.child, 600s);
  const Memory m = ReadMemory(PidOf(*r.child));
  if (answered && at_first->cpu_s.load() >= 0) {
    f.round_s.push_back(round.seconds);
    f.round_cpu_s.push_back(quiet.cpu_s - at_first->cpu_s.load());
  } else {
    std::cerr << p.name << ": round not answered in 600 s, left out\n";
  }
  f.memory.push_back(m);
  std::cerr << p.name << ", " << items << " " << p.unit << ": round " << round.seconds << " s, CPU "
            << quiet.cpu_s - at_first->cpu_s.load() << " s (at the first request "
            << at_first->cpu_s.load() << " s), quiet "
            << bench::Seconds(quiet.since - r.child->started_at())
            << " s after the start; requests: " << round.requests[FeedServer::kCount] << " count, "
            << round.requests[FeedServer::kFeed] << " feed, " << round.requests[FeedServer::kOther]
            << " other, over " << round.connections << " connections; VmRSS " << m.main_kb
            << " kB + " << m.helpers_kb << " kB in " << m.helpers << " processes\n";
  return r;
}

struct Options {
  std::vector<int> items = {100, 1000};
  int rounds = 5;
  int idle_seconds = 60;
  fs::path work = fs::temp_directory_path();
  std::string program = NITEGLAZ_BINARY;  // another build of нитеглаз can be set beside them
};

std::string Mb(double kb) {
  return bench::Fixed(kb / 1024, 1);
}

// "a / b" with `digits` decimals and `suffix`, or "—" where b is not a figure.
std::string Ratio(double a, double b, int digits, const std::string& suffix) {
  return b > 0 && a >= 0 ? bench::Fixed(a / b, digits) + "×" + suffix : "—";
}

void PrintRows(const std::vector<Program>& programs, int items,
               const std::map<std::string, Figures>& figures, int idle_seconds) {
  const Figures& ours = figures.at(programs[0].name);
  const std::string n = std::to_string(items);
  auto stats = [](const std::vector<double>& v) { return bench::Summarise(v); };
  auto memory = [](const Figures& f, double Memory::*field) {
    std::vector<double> v;
    for (const Memory& m : f.memory) v.push_back(m.*field);
    return bench::Summarise(v);
  };
  auto total = [&](const Figures& f) {
    return memory(f, &Memory::main_kb).median + memory(f, &Memory::helpers_kb).median;
  };
  auto mem_text = [&](const Figures& f) {
    const bench::Stats main = memory(f, &Memory::main_kb);
    std::string text = Mb(main.min) + " / " + Mb(main.median) + " / " + Mb(main.max) + " MB";
    if (memory(f, &Memory::helpers_kb).median > 0) {
      text += " + " + Mb(memory(f, &Memory::helpers_kb).median) + " MB in " +
              std::to_string(f.memory.back().helpers) + " web-engine processes";
    }
    return text;
  };
  for (size_t i = 1; i < programs.size(); ++i) {
    const Figures& theirs = figures.at(programs[i].name);
    const std::string who = programs[i].name + ", " + n + " " + programs[i].unit;
    const bool first = i == 1;
    const bench::Stats ro = stats(ours.round_s), rt = stats(theirs.round_s);
    bench::PrintRow({"6 one round of " + n + " at start (server's first request to last answer)",
                     first ? bench::Triple(ro, 3, "s") : "", who, bench::Triple(rt, 3, "s"),
                     Ratio(rt.median, ro.median, 1, " sooner"), "—", "—"});
    const bench::Stats co = stats(ours.round_cpu_s), ct = stats(theirs.round_cpu_s);
    bench::PrintRow({"6 CPU for that round, until the process is quiet, N=" + n,
                     first ? bench::Triple(co, 3, "s") : "", who, bench::Triple(ct, 3, "s"),
                     Ratio(ct.median, co.median, 1, " less"), "—", "—"});
    bench::PrintRow({"6 RSS after the first round, N=" + n, first ? mem_text(ours) : "", who,
                     mem_text(theirs), Ratio(total(ours), total(theirs), 2, ""), "—", "—"});
    const bench::Stats io = stats(ours.idle_cpu_s), it = stats(theirs.idle_cpu_s);
    bench::PrintRow(
        {"6 idle CPU over " + std::to_string(idle_seconds) + " s after the first round, N=" + n,
         first ? bench::Triple(io, 2, "s") : "", who, bench::Triple(it, 2, "s"),
         Ratio(io.median, it.median, 1, ""), "—", "—"});
  }
}

// RSS growth per item between the smallest and the largest list, from medians.
void PrintPerItem(const std::vector<Program>& programs, int small, int large,
                  std::map<int, std::map<std::string, Figures>>& all) {
  auto per_item = [&](const Program& p) {
    auto total = [&](int n) {
      std::vector<double> v;
      for (const Memory& m : all[n][p.name].memory) v.push_back(m.main_kb + m.helpers_kb);
      return bench::Summarise(v).median;
    };
    return (total(large) - total(small)) / (large - small);
  };
  const double ours = per_item(programs[0]);
  for (size_t i = 1; i < programs.size(); ++i) {
    const double theirs = per_item(programs[i]);
    bench::PrintRow({"6 memory per item: RSS at " + std::to_string(large) + " less at " +
                         std::to_string(small) + ", over the difference",
                     i == 1 ? bench::Fixed(ours, 2) + " KB a topic" : "", programs[i].name,
                     bench::Fixed(theirs, 2) + " KB a feed", Ratio(theirs, ours, 1, " as much"),
                     "—", "—"});
  }
}

int Run(const Options& o) {
  TempDir work(o.work, "peers-bench");
  const fs::path logs =
      std::getenv("BENCH_LOG_DIR") ? fs::path(std::getenv("BENCH_LOG_DIR")) : work.path();
  FeedServer server;
  std::cerr << "server on " << server.Base() << "\n";
  const std::vector<Program> programs = {Ours(server, o.program), RssGuard(server, logs),
                                         QuiteRss(server, logs)};
  std::map<int, std::map<std::string, Figures>> all;
  for (int items : o.items) {
    // One template home per program and size, written once; every round starts from a copy.
    std::map<std::string, fs::path> templates;
    for (const Program& p : programs) {
      const fs::path t = work.path() / ("template-" + std::to_string(&p - &programs[0]) + "-" +
                                        std::to_string(items));
      fs::create_directories(t);
      p.prepare(t, items);
      templates[p.name] = t;
    }
    for (int round = 0; round < o.rounds; ++round) {
      Fleet fleet;
      std::vector<Running>& running = fleet.list;
      for (size_t k = 0; k < programs.size(); ++k) {
        // In a rotating order, so that no program always comes first or last.
        const Program& p = programs[(k + static_cast<size_t>(round)) % programs.size()];
        const fs::path home = work.path() / ("home-" + std::to_string(running.size()));
        CopyHome(templates[p.name], home);
        running.push_back(
            FirstRound(server, p, home, items, logs / "peers-programs.log", all[items][p.name]));
      }
      // All three quiet: the minute side by side.
      std::this_thread::sleep_for(5s);
      const uint64_t requests_before = server.Requests();
      std::vector<double> before;
      before.reserve(running.size());
      for (const Running& r : running) before.push_back(TreeCpuSeconds(PidOf(*r.child)));
      std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
      for (size_t k = 0; k < running.size(); ++k) {
        const double idle = TreeCpuSeconds(PidOf(*running[k].child)) - before[k];
        all[items][running[k].program->name].idle_cpu_s.push_back(idle);
        std::cerr << running[k].program->name << ", " << items << ": idle CPU " << idle
                  << " s over " << o.idle_seconds << " s\n";
      }
      if (const uint64_t during = server.Requests() - requests_before) {
        std::cerr << "requests during the idle minute: " << during << "\n";
      }
      fleet.StopAll();
      std::cerr << "round " << round + 1 << " of " << o.rounds << ", N=" << items << " done\n";
    }
    PrintRows(programs, items, all[items], o.idle_seconds);
  }
  if (o.items.size() > 1) PrintPerItem(programs, o.items.front(), o.items.back(), all);
  return 0;
}

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) out.push_back(std::stoi(part));
  return out;
}

int Main(int argc, char** argv) {
  Options o;
  int seconds = 600;
  const bool serve = argc > 1 && std::string(argv[1]) == "serve";
  for (int i = serve ? 2 : 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--items")
      o.items = ParseList(argv[i + 1]);
    else if (flag == "--rounds")
      o.rounds = std::stoi(argv[i + 1]);
    else if (flag == "--idle-seconds")
      o.idle_seconds = std::stoi(argv[i + 1]);
    else if (flag == "--work")
      o.work = argv[i + 1];
    else if (flag == "--program")
      o.program = argv[i + 1];
    else if (flag == "--seconds")
      seconds = std::stoi(argv[i + 1]);
    else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  if (serve) {
    FeedServer server;
    std::cout << "checker " << server.CheckerUrl() << "\nfeeds " << server.FeedUrl(1) << " to "
              << server.FeedUrl(o.items.back()) << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
  }
  if (!std::getenv("DISPLAY")) {
    std::cerr << "needs DISPLAY with a tray host (scripts/bench peers starts one)\n";
    return 1;
  }
  return Run(o);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::MainReportingErrors("peers_bench", Main, argc, argv);
}
