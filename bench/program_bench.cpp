// SPDX-License-Identifier: GPL-3.0-or-later
// The real program under X with a tray host, against a loopback checker of our
// own: idle cost, memory, start-up and exit, each beside its reference in the
// same run. Needs DISPLAY with a tray host already running (scripts/bench does it).
//
// Usage: program_bench idle|idle-sni|memory|startup|exit [--work DIR] [--runs N] [--seconds S]
// (idle-sni starts a headless Wayland session of its own; the rest need DISPLAY)
// For profiling by hand: program_bench checker --seconds S (serves, prints its
// address) and program_bench watchlist DIR TOPICS CHECKER_URL.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "bench/support.h"
#include "core/post_info.h"
#include "support/wayland_session.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;

const std::string kProgram = NITEGLAZ_BINARY;
const std::string kFloor = FLOOR_BINARY;
const std::string kFloorCurl = FLOOR_CURL_BINARY;
const std::string kMarker = SHOWN_MARKER;
constexpr int kIdleTopics = 50;

// True once the screen's tray selection has an owner.
bool WaitForTray(std::chrono::seconds timeout) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  bool found = false;
  const auto deadline = Clock::now() + timeout;
  while (atom && !found && Clock::now() < deadline) {
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    found = owner && owner->owner != XCB_NONE;
    free(owner);
    if (!found) std::this_thread::sleep_for(50ms);
  }
  free(atom);
  xcb_disconnect(c);
  return found;
}

struct Env {
  std::filesystem::path work;
  std::filesystem::path logs;
  std::filesystem::path runtime;  // XDG_RUNTIME_DIR of the programs
};

// The programs run as on a desktop without a session bus: Qt's own XEmbed tray
// icon, no session manager.
std::unique_ptr<e2e::Child> Start(const Env& env, const std::string& binary,
                                  const std::filesystem::path& folder,
                                  const std::map<std::string, std::string>& extra = {},
                                  const std::vector<std::string>& args = {}) {
  std::map<std::string, std::string> vars = {{"QT_QPA_PLATFORM", "xcb"},
                                             {"XDG_RUNTIME_DIR", env.runtime.string()}};
  for (const auto& [k, v] : extra) vars[k] = v;
  QStringList arguments;
  for (const std::string& arg : args) arguments << QString::fromStdString(arg);
  return std::make_unique<e2e::Child>(
      QString::fromStdString(binary), arguments,
      bench::EnvironmentWith(vars, {"DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "LD_PRELOAD"}),
      env.logs / "programs.log", folder, e2e::LogMode::kAppend);
}

pid_t PidOf(const e2e::Child& child) {
  return static_cast<pid_t>(child.Pid());
}

// Ends a program the way the tray menu's "Выход" does (SIGTERM runs the same
// orderly exit); returns the seconds from the signal to the process's end.
// `clean`: whether it ended by itself with 0.
double Stop(e2e::Child& child, bool* clean = nullptr) {
  const pid_t pid = PidOf(child);
  const auto t0 = Clock::now();
  kill(pid, SIGTERM);
  const std::optional<int> code = child.WaitExit(30s);
  const double s = bench::Seconds(Clock::now() - t0);
  if (child.Running()) {
    std::cerr << "pid " << pid << " did not end within 30 s; killed\n";
    child.Stop();
  }
  if (clean) *clean = code == 0;
  return s;
}

std::string Mb(const bench::Stats& s) {
  return bench::Triple({s.min / 1024, s.median / 1024, s.max / 1024, s.count}, 1, "MB");
}
std::string Ms(const bench::Stats& s) {
  return bench::Triple({s.min * 1e3, s.median * 1e3, s.max * 1e3, s.count}, 0, "ms");
}
// "50 000": a list size as the table writes it.
std::string Topics(int n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ' ';
    text += digits[i];
  }
  return text;
}

// ---- Idle ---------------------------------------------------------------------------------

struct Sample {
  double cpu = 0;  // utime + stime, seconds
  std::map<pid_t, bench::TaskReading> tasks;
};

Sample Take(pid_t pid) {
  Sample s;
  s.cpu = bench::ProcessCpuSeconds(pid);
  for (const bench::TaskReading& t : bench::Tasks(pid)) s.tasks[t.tid] = t;
  return s;
}

// Context switches and time on a CPU between two samples, over the threads that
// live through both (a thread pool's thread may end in between).
struct Delta {
  long switches = 0;
  double cpu_seconds = 0;
};
Delta Between(const Sample& a, const Sample& b) {
  Delta d;
  for (const auto& [tid, after] : b.tasks) {
    auto it = a.tasks.find(tid);
    if (it == a.tasks.end()) continue;
    d.switches += after.switches - it->second.switches;
    d.cpu_seconds += after.cpu_seconds - it->second.cpu_seconds;
  }
  return d;
}

void LogThreads(const std::string& who, const Sample& a, const Sample& b, double seconds) {
  for (const auto& [tid, after] : b.tasks) {
    auto it = a.tasks.find(tid);
    if (it == a.tasks.end()) continue;
    const long sw = after.switches - it->second.switches;
    const double cpu = after.cpu_seconds - it->second.cpu_seconds;
    std::cerr << "  " << who << " thread " << tid << " (" << after.name
              << "): " << static_cast<double>(sw) / seconds << " wake-ups/s, "
              << 100 * cpu / seconds << " % of a core\n";
  }
}

// What a program is idle for: the process to watch and its label.
struct Watched {
  std::string name;
  pid_t pid;
  std::vector<Sample> samples;
};

// The folders of an idle run: the program's with its watch list, and the two
// floors'; the checker is armed for the program's first pass.
struct IdleFolders {
  IdleFolders(const Env& env, const std::string& prefix, bench::Checker& checker)
      : ours(env.work, prefix + "-niteglaz"),
        floor(env.work, prefix + "-floor"),
        animated(env.work, prefix + "-floor-animated") {
    bench::WriteWatchList(ours.path(), kIdleTopics, checker.Url(), 300);
    checker.Arm(kIdleTopics);
  }
  TempDir ours, floor, animated;
};

// Once the program's first pass is over, samples every watched process over
// `seconds` side by side and prints the rows, the first set against the others.
// `where` names the tray in the rows.
void MeasureIdle(std::vector<Watched>& watched, int seconds, const std::string& where,
                 bench::Checker& checker) {
  if (!checker.WaitAnswered(60s)) std::cerr << "first pass not answered\n";
  std::this_thread::sleep_for(5s);  // start-up is over, the first pass long done
  // Windows of 10 s give the spread.
  const int windows = std::max(1, seconds / 10);
  const double window_s = static_cast<double>(seconds) / windows;
  for (Watched& w : watched) w.samples.push_back(Take(w.pid));
  const auto t0 = Clock::now();
  for (int i = 1; i <= windows; ++i) {
    std::this_thread::sleep_until(t0 + std::chrono::duration<double>(i * window_s));
    for (Watched& w : watched) w.samples.push_back(Take(w.pid));
  }
  const double elapsed = bench::Seconds(Clock::now() - t0);
  std::cerr << where << ": idle over " << elapsed << " s; " << checker.Answered()
            << " requests in all\n";

  struct Figures {
    double cpu_s, pct, wake;
    bench::Stats pct_windows, wake_windows;
  };
  std::vector<Figures> figures;
  for (const Watched& w : watched) {
    LogThreads(w.name, w.samples.front(), w.samples.back(), elapsed);
    std::vector<double> pct, wake;
    for (size_t i = 1; i < w.samples.size(); ++i) {
      const Delta d = Between(w.samples[i - 1], w.samples[i]);
      pct.push_back(100 * d.cpu_seconds / window_s);
      wake.push_back(static_cast<double>(d.switches) / window_s);
    }
    const double cpu_s = w.samples.back().cpu - w.samples.front().cpu;
    const Delta all = Between(w.samples.front(), w.samples.back());
    figures.push_back({cpu_s, 100 * cpu_s / elapsed, static_cast<double>(all.switches) / elapsed,
                       bench::Summarise(pct), bench::Summarise(wake)});
  }
  const Figures& p = figures[0];
  auto cpu_text = [](const Figures& f) {
    return bench::Fixed(f.cpu_s, 2) + " s = " + bench::Fixed(f.pct, 3) + " % of a core; per 10 s " +
           bench::Triple(f.pct_windows, 3, "%");
  };
  auto wake_text = [](const Figures& f) {
    return bench::Fixed(f.wake, 1) + "/s; per 10 s " + bench::Triple(f.wake_windows, 1, "/s");
  };
  const std::string span = bench::Fixed(elapsed, 0) + " s";
  // The animation's goal: half of what the toolkit's own animated icon costs.
  const Figures& animated = figures.back();
  const double cpu_ratio = animated.pct > 0 ? p.pct / animated.pct : 0;
  const double wake_ratio = animated.wake > 0 ? p.wake / animated.wake : 0;
  for (size_t i = 1; i < figures.size(); ++i) {
    const Figures& f = figures[i];
    const bool last = i + 1 == figures.size();
    const std::string ref = i == 1
                                ? "bare Qt window, still tray icon, same minute"
                                : "bare Qt window, tray icon animated at 5 frames/s, same minute";
    bench::PrintRow(
        {"2 idle CPU (utime+stime), 50 topics, interval 300 s, " + where + ", over " + span,
         i == 1 ? cpu_text(p) : "", ref, cpu_text(f), last ? bench::Fixed(cpu_ratio, 2) + "×" : "—",
         last ? "≤ 0.5× the animated" : "≤ 0.3 %",
         last ? (cpu_ratio <= 0.5 ? "yes" : "no") : (p.pct <= 0.3 ? "yes" : "no")});
  }
  for (size_t i = 1; i < figures.size(); ++i) {
    const Figures& f = figures[i];
    const bool last = i + 1 == figures.size();
    const std::string ref = i == 1 ? "bare Qt window, still tray icon" : "bare Qt window, animated";
    bench::PrintRow({"2 idle wake-ups (context switches, all threads), 50 topics, " + where,
                     i == 1 ? wake_text(p) : "", ref, wake_text(f),
                     last ? bench::Fixed(wake_ratio, 2) + "×" : "—", i == 1 ? "≤ 8/s" : "—",
                     i == 1 ? (p.wake <= 8 ? "yes" : "no") : "—"});
  }
}

int Idle(const Env& env, int seconds) {
  if (!WaitForTray(10s)) {
    std::cerr << "no tray host on DISPLAY\n";
    return 1;
  }
  bench::Checker checker;
  const IdleFolders folders(env, "idle", checker);
  // All three side by side over the same minute.
  const auto program = Start(env, kProgram, folders.ours.path());
  const auto still = Start(env, kFloor, folders.floor.path());
  const auto moving = Start(env, kFloor, folders.animated.path(), {}, {"--animate"});
  std::vector<Watched> watched = {{"niteglaz", PidOf(*program), {}},
                                  {"floor", PidOf(*still), {}},
                                  {"floor --animate", PidOf(*moving), {}}};
  MeasureIdle(watched, seconds, "XEmbed tray (trayer)", checker);
  for (e2e::Child* child : {program.get(), still.get(), moving.get()}) Stop(*child);
  return 0;
}

// The same three in a headless Wayland session whose bar is the tray host: the
// icon is a StatusNotifierItem, each frame a D-Bus signal and the host's read
// of the new picture.
int IdleSni(const Env& env, int seconds) {
  if (!e2e::WaylandSession::Missing().isEmpty()) {
    std::cerr << "not installed: " << e2e::WaylandSession::Missing().join(", ").toStdString()
              << "\n";
    return 1;
  }
  e2e::WaylandSession session(env.work / "session");
  std::filesystem::create_directories(env.work / "session");
  if (!session.Start(true)) {
    std::cerr << "no headless session with swaybar\n" << session.Log();
    return 1;
  }
  bench::Checker checker;
  const IdleFolders folders(env, "idle-sni", checker);
  const QProcessEnvironment session_env = session.SessionEnvironment();
  auto start = [&](const std::string& name, const std::string& binary, const TempDir& folder,
                   const QStringList& args) {
    return std::make_unique<e2e::Child>(
        "unshare", e2e::WaylandSession::AsUser(QString::fromStdString(binary), args), session_env,
        env.logs / ("programs-sni-" + name + ".log"), folder.path());
  };
  std::vector<std::unique_ptr<e2e::Child>> children;
  children.push_back(start("ours", kProgram, folders.ours, {}));
  children.push_back(start("floor", kFloor, folders.floor, {}));
  children.push_back(start("animated", kFloor, folders.animated, {"--animate"}));
  // Each registers its item with the bar's watcher.
  if (!e2e::WaitFor([&] { return session.RegisteredItems().size() >= 3; }, 30s)) {
    std::cerr << "not every tray icon registered\n";
  }
  std::vector<Watched> watched = {{"niteglaz", static_cast<pid_t>(children[0]->Pid()), {}},
                                  {"floor", static_cast<pid_t>(children[1]->Pid()), {}},
                                  {"floor --animate", static_cast<pid_t>(children[2]->Pid()), {}}};
  MeasureIdle(watched, seconds, "StatusNotifierItem tray (swaybar)", checker);
  children.clear();  // each ends on SIGTERM
  return 0;
}

// ---- Memory -------------------------------------------------------------------------------

// The size of a record of posts.dat, which a topic's memory is set against.

int Memory(const Env& env, int runs) {
  if (!WaitForTray(10s)) {
    std::cerr << "no tray host on DISPLAY\n";
    return 1;
  }
  bench::Checker checker;
  const std::vector<int> sizes = {0, 1000, 10000, 50000};
  std::map<int, std::unique_ptr<TempDir>> folders;
  for (int n : sizes) {
    folders[n] = std::make_unique<TempDir>(env.work, "memory-" + std::to_string(n));
    bench::WriteWatchList(folders[n]->path(), n, checker.Url(), 300);
  }
  TempDir floor(env.work, "memory-floor");
  constexpr int kFloorRun = -1, kFloorCurlRun = -2;
  std::map<int, std::vector<double>> hwm, rss;
  for (int run = 0; run < runs; ++run) {
    for (int n : {kFloorRun, kFloorCurlRun, 0, 1000, 10000, 50000}) {
      checker.Arm(static_cast<uint64_t>(std::max(n, 0)));
      const auto child = n == kFloorRun       ? Start(env, kFloor, floor.path())
                         : n == kFloorCurlRun ? Start(env, kFloorCurl, floor.path())
                                              : Start(env, kProgram, folders[n]->path());
      if (n > 0 && !checker.WaitAnswered(120s)) std::cerr << "pass not answered, N=" << n << "\n";
      // Start-up and the first pass are over; what is left is what stays.
      std::this_thread::sleep_for(n > 0 ? 3s : 4s);
      hwm[n].push_back(static_cast<double>(bench::StatusKb(PidOf(*child), "VmHWM:")));
      rss[n].push_back(static_cast<double>(bench::StatusKb(PidOf(*child), "VmRSS:")));
      std::cerr << "memory N=" << n << " run " << run + 1 << ": VmHWM " << hwm[n].back()
                << " kB, VmRSS " << rss[n].back() << " kB\n";
      Stop(*child);
    }
  }
  const bench::Stats floor_hwm = bench::Summarise(hwm[kFloorRun]);
  const bench::Stats floor_rss = bench::Summarise(rss[kFloorRun]);
  const bench::Stats curl_rss = bench::Summarise(rss[kFloorCurlRun]);
  const double rss_empty = bench::Summarise(rss[0]).median;
  for (int n : sizes) {
    const std::string topics = Topics(n) + " topics";
    const bench::Stats h = bench::Summarise(hwm[n]);
    const bench::Stats r = bench::Summarise(rss[n]);
    const bool goal = n == 1000;
    const double rh = h.median / floor_hwm.median;
    const double rr = r.median / floor_rss.median;
    const double rc = r.median / curl_rss.median;
    bench::PrintRow({"3 peak RSS (VmHWM), " + topics, Mb(h), "bare Qt window, same widgets empty",
                     Mb(floor_hwm), bench::Fixed(rh, 2) + "×", "—", "—"});
    bench::PrintRow({"3 steady RSS (VmRSS), " + topics, Mb(r), "bare Qt window, same widgets empty",
                     Mb(floor_rss), bench::Fixed(rr, 2) + "×", "—", "—"});
    bench::PrintRow({"3 steady RSS (VmRSS), " + topics, "",
                     "the same bare window with libcurl loaded, two handles", Mb(curl_rss),
                     bench::Fixed(rc, 2) + "×", goal ? "≤ 1.25×" : "—",
                     goal ? (rc <= 1.25 ? "yes" : "no") : "—"});
    if (n > 0) {
      // What each topic adds to the program without topics, the record included.
      const double bytes = (r.median - rss_empty) * 1024 / n;
      bench::PrintRow({"3 memory per topic (VmRSS less the program's with 0 topics), " + topics,
                       bench::Fixed(bytes, 0) + " bytes", "the topic's record in posts.dat",
                       std::to_string(kPostRecordSize) + " bytes",
                       bench::Fixed(bytes / kPostRecordSize, 2) + "×", "≤ 1024 bytes",
                       bytes <= 1024 ? "yes" : "no"});
    }
  }
  bench::PrintRow({"3 what libcurl alone adds to the bare window (VmRSS)",
                   bench::Fixed((curl_rss.median - floor_rss.median) / 1024, 1) + " MB", "", "", "",
                   "—", "—"});
  return 0;
}

// ---- Start-up -----------------------------------------------------------------------------

// Starts `binary` with the shown marker and returns the seconds from the start
// to the first flushed paint of the window titled `title`; -1 on a time-out.
double TimeToShown(const Env& env, const std::string& binary, const std::filesystem::path& folder,
                   const std::string& title) {
  const std::filesystem::path mark = folder / "shown.mark";
  std::filesystem::remove(mark);
  const auto child = Start(env, binary, folder,
                           {{"LD_PRELOAD", kMarker},
                            {"NITEGLAZ_BENCH_SHOWN_FILE", mark.string()},
                            {"NITEGLAZ_BENCH_SHOWN_TITLE", title}});
  double seconds = -1;
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline && child->Running()) {
    const std::string text = ReadBytes(mark.string());
    const size_t at = text.find("painted ");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      const long long ns = std::stoll(text.substr(at + 8));
      const long long started = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    child->started_at().time_since_epoch())
                                    .count();
      seconds = static_cast<double>(ns - started) / 1e9;
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  Stop(*child);
  return seconds;
}

int Startup(const Env& env, int runs) {
  if (!WaitForTray(10s)) {
    std::cerr << "no tray host on DISPLAY\n";
    return 1;
  }
  bench::Checker checker;
  // The goals: 10 000 topics within 1.3 times the bare window, 50 000 within 2.
  const std::map<int, double> goals = {{10000, 1.3}, {50000, 2.0}};
  const std::vector<int> sizes = {10000, 50000, 0};
  std::map<int, std::unique_ptr<TempDir>> folders;
  for (int n : sizes) {
    folders[n] = std::make_unique<TempDir>(env.work, "startup-" + std::to_string(n));
    bench::WriteWatchList(folders[n]->path(), n, checker.Url(), 300);
  }
  TempDir floor(env.work, "startup-floor");
  const std::string title = "нитеглаз";
  // One untimed start of each: the page cache holds the binaries and libraries.
  TimeToShown(env, kProgram, folders[50000]->path(), title);
  TimeToShown(env, kFloor, floor.path(), "floor");
  std::map<int, std::vector<double>> program_s;
  std::vector<double> floor_s, floor_curl_s;
  const int kinds = static_cast<int>(sizes.size()) + 2;
  for (int run = 0; run < runs; ++run) {
    // In a rotating order, so that a noisy moment does not always fall on the same one.
    for (int k = 0; k < kinds; ++k) {
      const int kind = (k + run) % kinds;
      if (kind < static_cast<int>(sizes.size())) {
        const int n = sizes[static_cast<size_t>(kind)];
        program_s[n].push_back(TimeToShown(env, kProgram, folders[n]->path(), title));
      } else if (kind == kinds - 2) {
        floor_s.push_back(TimeToShown(env, kFloor, floor.path(), "floor"));
      } else {
        floor_curl_s.push_back(TimeToShown(env, kFloorCurl, floor.path(), "floor"));
      }
    }
    std::cerr << "start-up run " << run + 1 << ":";
    for (int n : sizes)
      std::cerr << " niteglaz " << n << " topics " << program_s[n].back() * 1e3 << " ms,";
    std::cerr << " floor " << floor_s.back() * 1e3 << " ms, floor with libcurl "
              << floor_curl_s.back() * 1e3 << " ms\n";
  }
  const bench::Stats f = bench::Summarise(floor_s);
  const bench::Stats fc = bench::Summarise(floor_curl_s);
  for (int n : sizes) {
    const bench::Stats p = bench::Summarise(program_s[n]);
    const double ratio = p.median / f.median;
    const auto goal = goals.find(n);
    const bool has_goal = goal != goals.end();
    bench::PrintRow({"4 start-up: exec to main window painted, " + Topics(n) + " topics", Ms(p),
                     "bare Qt window, same widgets empty", Ms(f), bench::Fixed(ratio, 2) + "×",
                     has_goal ? "≤ " + bench::Fixed(goal->second, 1) + "×" : "—",
                     has_goal ? (ratio <= goal->second ? "yes" : "no") : "—"});
  }
  bench::PrintRow({"4 start-up, 0 topics", "", "the same bare window with libcurl loaded", Ms(fc),
                   bench::Fixed(bench::Summarise(program_s[0]).median / fc.median, 2) + "×", "—",
                   "—"});
  return 0;
}

// ---- Exit ---------------------------------------------------------------------------------

int Exit(const Env& env, int runs) {
  if (!WaitForTray(10s)) {
    std::cerr << "no tray host on DISPLAY\n";
    return 1;
  }
  bench::Checker checker;
  std::map<int, std::unique_ptr<TempDir>> folders;
  std::map<int, std::vector<double>> seconds;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> phase_ms(0, 499);
  for (int n : {1000, 0}) {
    folders[n] = std::make_unique<TempDir>(env.work, "exit-" + std::to_string(n));
  }
  for (int run = 0; run < runs; ++run) {
    for (int n : {1000, 0}) {
      // Written anew each time: the previous exit saved the list again.
      bench::WriteWatchList(folders[n]->path(), n, checker.Url(), 300);
      checker.Arm(static_cast<uint64_t>(n));
      const auto child = Start(env, kProgram, folders[n]->path());
      if (n > 0 && !checker.WaitAnswered(60s)) std::cerr << "pass not answered\n";
      // Well into the wait, at a random point of its 250 ms step.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500 + phase_ms(random)));
      bool clean = false;
      seconds[n].push_back(Stop(*child, &clean));
      std::cerr << "exit N=" << n << " run " << run + 1 << ": " << seconds[n].back() * 1e3 << " ms"
                << (clean ? "" : " (not a clean exit!)") << "\n";
      if (n > 0 && std::filesystem::file_size(folders[n]->path() / "posts.dat") !=
                       static_cast<uintmax_t>(n) * 534) {
        std::cerr << "posts.dat not saved whole\n";
      }
    }
  }
  const bench::Stats with = bench::Summarise(seconds[1000]);
  const bench::Stats without = bench::Summarise(seconds[0]);
  bench::PrintRow({"4 exit: SIGTERM (\"Выход\") during the wait to process end, 1000 topics",
                   Ms(with), "the same with 0 topics", Ms(without),
                   bench::Fixed(with.median / without.median, 2) + "×", "≤ 300 ms",
                   with.max <= 0.3 ? "yes" : (with.median <= 0.3 ? "median yes, max no" : "no")});
  return 0;
}

}  // namespace

static int Main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: program_bench idle|idle-sni|memory|startup|exit [--work DIR] [--runs N] "
                 "[--seconds S]\n";
    return 2;
  }
  const std::string what = argv[1];
  if (what == "watchlist" && argc == 5) {
    bench::WriteWatchList(argv[2], std::stoi(argv[3]), argv[4], 300);
    return 0;
  }
  if (what == "checker") {
    const int seconds = argc == 4 ? std::stoi(argv[3]) : 600;
    bench::Checker checker(std::chrono::seconds{seconds});
    std::cout << checker.Url() << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
  }
  Env env;
  env.work = std::filesystem::temp_directory_path();
  int runs = 0;
  int seconds = 60;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--work")
      env.work = argv[i + 1];
    else if (flag == "--runs")
      runs = std::stoi(argv[i + 1]);
    else if (flag == "--seconds")
      seconds = std::stoi(argv[i + 1]);
  }
  TempDir work(env.work, "program-bench");
  env.work = work.path();
  env.logs = work.path();
  env.runtime = work.path() / "runtime";
  std::filesystem::create_directories(env.runtime);
  std::filesystem::permissions(env.runtime, std::filesystem::perms::owner_all);
  int rc = 2;
  if (what == "idle")
    rc = Idle(env, seconds);
  else if (what == "idle-sni")
    rc = IdleSni(env, seconds);
  else if (what == "memory")
    rc = Memory(env, runs ? runs : 3);
  else if (what == "startup")
    rc = Startup(env, runs ? runs : 8);
  else if (what == "exit")
    rc = Exit(env, runs ? runs : 10);
  else
    std::cerr << "unknown: " << what << "\n";
  // Keep the programs' own output where the caller can read it.
  if (const char* keep = std::getenv("BENCH_LOG_DIR")) {
    std::error_code ignored;
    std::filesystem::copy_file(env.logs / "programs.log",
                               std::filesystem::path(keep) / ("programs-" + what + ".log"),
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  return rc;
}

int main(int argc, char** argv) {
  return bench::MainReportingErrors("program_bench", Main, argc, argv);
}
