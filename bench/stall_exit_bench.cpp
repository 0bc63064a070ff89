// SPDX-License-Identifier: GPL-3.0-or-later
// The real program's end while its checker stalls: 200 topics, a checker that
// answers the first 100 count questions and never the 101st. From SIGTERM (what
// a log-off sends, with SIGKILL 5 s later) and from the X server killed under
// it, to the process's end, with the counts saved. Each run on a private Xvfb.
//
// Usage: stall_exit_bench [--runs N] [--work DIR]

#include <signal.h>

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <atomic>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support.h"
#include "core/files.h"
#include "support/desktop.h"
#include "support/raw_server.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;

constexpr int kTopics = 200;
constexpr int kAnswered = 100;
// The listener's client waits this long for an answer; an end that waits for
// the request in flight takes as long.
constexpr double kRequestLimitSeconds = 30;

// How many records of posts.dat in `folder` hold `replies`.
int RecordsWith(const std::filesystem::path& folder, int32_t replies) {
  const std::string bytes = ReadBytes((folder / "posts.dat").string());
  int n = 0;
  for (size_t at = 0; at + kPostRecordSize <= bytes.size(); at += kPostRecordSize) {
    SPostInfo post{};
    DecodePostRecord(*reinterpret_cast<const unsigned char(*)[kPostRecordSize]>(&bytes[at]), post);
    n += post.replies == replies;
  }
  return n;
}

struct Ending {
  double seconds = -1;  // from the signal or the kill to the end; -1: not within the limit
  int code = -1;
  int saved = 0;  // counts of the 100 answers on disk afterwards
};

// One run: the program on its own X server, stopped by SIGTERM or by the
// server's death once the 101st question waits.
Ending Run(const std::filesystem::path& work, bool kill_display) {
  std::atomic<int> answered{0};
  RawServer checker([&answered](Connection& c) {
    if (answered.load() >= kAnswered) {
      c.WaitForClientToGo();
      return;
    }
    ++answered;
    c.Send(Reply(200, "9"));
  });
  TempDir folder(work, "stall-exit");
  bench::WriteWatchList(folder.path(), kTopics, checker.CheckerUrl(), 300);
  e2e::Desktop desktop(folder.path());
  Ending ending;
  if (!desktop.StartServer()) {
    std::cerr << "no Xvfb\n";
    return ending;
  }
  const QProcessEnvironment env =
      bench::EnvironmentWith({{"QT_QPA_PLATFORM", "xcb"},
                              {"DISPLAY", desktop.display().toStdString()},
                              {"XDG_RUNTIME_DIR", folder.path().string()}},
                             {"DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "WAYLAND_DISPLAY"});
  e2e::Child program(QStringLiteral(NITEGLAZ_BINARY), {}, env, folder.path() / "niteglaz.log",
                     folder.path());
  if (!e2e::WaitFor([&] { return checker.Requests() > kAnswered; }, 60s)) {
    std::cerr << "the 101st question never came\n" << program.Log();
    return ending;
  }
  const auto t0 = Clock::now();
  if (kill_display) {
    desktop.KillServer();
  } else {
    ::kill(static_cast<pid_t>(program.Pid()), SIGTERM);
  }
  const std::optional<int> code = program.WaitExit(std::chrono::seconds(40));
  if (code) {
    ending.seconds = bench::Seconds(Clock::now() - t0);
    ending.code = *code;
  }
  ending.saved = RecordsWith(folder.path(), 9);
  return ending;
}

std::string Ms(const bench::Stats& s) {
  return bench::Triple({s.min * 1e3, s.median * 1e3, s.max * 1e3, s.count}, 0, "ms");
}

int Main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the helpers' processes need one
  int runs = 5;
  std::filesystem::path work = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") runs = std::stoi(argv[i + 1]);
    if (flag == "--work") work = argv[i + 1];
  }
  const QStringList missing = e2e::MissingTools({"Xvfb", "xdpyinfo"});
  if (!missing.isEmpty()) {
    std::cerr << "not installed: " << missing.join(", ").toStdString() << "\n";
    return 1;
  }
  bool all_saved = true;
  for (bool kill_display : {false, true}) {
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
      const Ending e = Run(work, kill_display);
      std::cerr << (kill_display ? "display lost" : "SIGTERM") << " run " << run + 1 << ": "
                << (e.seconds < 0 ? std::string("no end within 40 s")
                                  : std::to_string(e.seconds * 1e3) + " ms")
                << ", code " << e.code << ", " << e.saved << " of " << kAnswered
                << " counts saved\n";
      if (e.seconds >= 0) seconds.push_back(e.seconds);
      all_saved = all_saved && e.saved == kAnswered;
    }
    const bench::Stats s = bench::Summarise(seconds);
    const bool ended = seconds.size() == static_cast<size_t>(runs);
    bench::PrintRow(
        {std::string("4 end while the checker holds the 101st of 200 questions: ") +
             (kill_display ? "X server killed" : "SIGTERM") + " to process end, 100 counts saved",
         ended ? Ms(s) : "not every run ended", "the request's time limit it would wait for",
         bench::Fixed(kRequestLimitSeconds, 0) + " s", "—", "≤ 1 s",
         ended && s.max <= 1.0 && all_saved ? "yes" : "no"});
  }
  return all_saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::MainReportingErrors("stall_exit_bench", Main, argc, argv);
}
