// SPDX-License-Identifier: GPL-3.0-or-later
// Exit through the tray menu exported over D-Bus ("Выход" chosen with the
// dbusmenu Event "clicked", as a tray host that draws the menu sends it) beside
// exit on SIGTERM, in a headless Wayland session with swaybar as the tray host:
// the real program with 1000 topics, well into its wait, timed to the process's
// end. The Event goes through busctl, so busctl's own cost for a call is measured
// too and given beside.
//
// Usage: tray_exit_bench [--runs N] [--work DIR] [--platform NAME]
//   NAME: a QT_QPA_PLATFORM for the program (default: none, as a session starts it)

#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "core/post_info.h"
#include "support/wayland_session.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;

std::string Ms(const bench::Stats& s) {
  return bench::Triple({s.min * 1e3, s.median * 1e3, s.max * 1e3, s.count}, 0, "ms");
}

}  // namespace

static int Main(int argc, char** argv) {
  int runs = 10;
  std::filesystem::path work = std::filesystem::temp_directory_path();
  QString platform;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--runs") {
      runs = std::stoi(argv[i + 1]);
    } else if (arg == "--work") {
      work = argv[i + 1];
    } else if (arg == "--platform") {
      platform = QString::fromLocal8Bit(argv[i + 1]);
    } else {
      std::cerr << "usage: tray_exit_bench [--runs N] [--work DIR] [--platform NAME]\n";
      return 2;
    }
  }
  if (!e2e::WaylandSession::Missing().isEmpty()) {
    std::cerr << "not installed: " << e2e::WaylandSession::Missing().join(", ").toStdString()
              << "\n";
    return 1;
  }
  TempDir folder(work, "tray-exit");
  e2e::WaylandSession session(folder.path() / "session");
  std::filesystem::create_directories(folder.path() / "session");
  if (!session.Start(true)) {
    std::cerr << "no headless session with swaybar\n" << session.Log();
    return 1;
  }
  bench::Checker checker;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> phase_ms(0, 499);
  std::vector<double> by_menu, by_signal, busctl_alone;
  const std::filesystem::path dir = folder.path() / "program";
  std::filesystem::create_directories(dir);
  for (int run = 0; run < runs; ++run) {
    for (bool menu : {true, false}) {
      bench::WriteWatchList(dir, 1000, checker.Url(), 300);
      checker.Arm(1000);
      QProcessEnvironment env = session.SessionEnvironment();
      if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
      e2e::Child program("unshare", e2e::WaylandSession::AsUser(NITEGLAZ_BINARY, {}), env,
                         dir / "niteglaz.log", dir);
      QString service;
      e2e::WaitFor(
          [&] {
            const QStringList items = session.RegisteredItems();
            if (!items.isEmpty()) service = items.first().section('/', 0, 0);
            return !service.isEmpty();
          },
          30s, 100ms);
      const std::optional<QString> exported =
          service.isEmpty() ? std::nullopt : session.ExportedMenu(service);
      const QString menu_path = exported.value_or(QString());
      const std::optional<int> item =
          exported ? session.MenuEntryId(service, menu_path, QStringLiteral("Выход"))
                   : std::nullopt;
      if (!item || !checker.WaitAnswered(60s)) {
        std::cerr << "run " << run + 1 << ": no exported menu or no pass\n" << program.Log();
        return 1;
      }
      // Well into the wait, at a random point of its 250 ms step.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500 + phase_ms(random)));
      if (menu) {
        const Clock::time_point start = Clock::now();
        session.BusTool({"call", "--", service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         "iias", "0", "0", "0"});
        busctl_alone.push_back(bench::Seconds(Clock::now() - start));
      }
      const Clock::time_point start = Clock::now();
      if (menu) {
        session.BusTool({"call", "--", service, menu_path, "com.canonical.dbusmenu", "Event",
                         "isvu", QString::number(*item), "clicked", "i", "0", "0"});
      } else {
        ::kill(static_cast<pid_t>(program.Pid()), SIGTERM);
      }
      const std::optional<int> code = program.WaitExit(30s);
      const double seconds = bench::Seconds(Clock::now() - start);
      (menu ? by_menu : by_signal).push_back(seconds);
      const bool saved = std::filesystem::file_size(dir / "posts.dat") == 1000 * kPostRecordSize;
      std::cerr << (menu ? "dbusmenu" : "SIGTERM ") << " run " << run + 1 << ": " << seconds * 1e3
                << " ms" << (code == 0 ? "" : " (not a clean exit!)")
                << (saved ? "" : " (posts.dat not saved whole!)") << "\n";
    }
  }
  const bench::Stats menu = bench::Summarise(by_menu);
  const bench::Stats signal = bench::Summarise(by_signal);
  const bench::Stats tool = bench::Summarise(busctl_alone);
  // Set against SIGTERM less what busctl itself takes for a call.
  const double ratio = (menu.median - tool.median) / signal.median;
  const std::string where = platform.isEmpty() ? "XWayland, the default" : platform.toStdString();
  bench::PrintRow({"4 exit: \"Выход\" over dbusmenu (busctl, itself " + Ms(tool) +
                       ") to process end, 1000 topics, Wayland session (" + where + ")",
                   Ms(menu), "SIGTERM in the same session", Ms(signal),
                   bench::Fixed(ratio, 2) + "× less busctl's own", "as fast as SIGTERM",
                   ratio <= 1.25 ? "yes" : "no"});
  return 0;
}

int main(int argc, char** argv) {
  return bench::MainReportingErrors("tray_exit_bench", Main, argc, argv);
}
