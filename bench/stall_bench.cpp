// SPDX-License-Identifier: GPL-3.0-or-later
// The main thread's stalls while the add command waits on a slow checker,
// measured from inside the real main window: a precise timer ticks every 5 ms,
// and how late each tick comes is how long the event loop did not run. Beside
// it, the same window left idle for as long. Then the exit ("Выход") while an
// add waits, to the list saved.
//
// Usage: stall_bench [--runs N] [--answer-ms MS] [--topics N] [--work DIR]
// Runs on DISPLAY (xcb) when there is one, with no session bus, so that the
// tray is the XEmbed one of program_bench; offscreen otherwise.

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/main.h"
#include "bench/support.h"
#include "core/files.h"
#include "platform/message_box.h"
#include "platform/thread.h"
#include "windows/hint_unit.h"
#include "windows/postid_unit.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;

constexpr int kTickMs = 5;

// How late the ticks of a 5 ms timer come while it runs, in milliseconds.
class LatenessProbe {
 public:
  LatenessProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      late_ms_.push_back(std::max(0.0, static_cast<double>(now - last_) / 1e6 - kTickMs));
      last_ = now;
    });
  }
  void Start() {
    late_ms_.clear();
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  double Longest() const {
    return late_ms_.empty() ? 0 : *std::max_element(late_ms_.begin(), late_ms_.end());
  }
  double Percentile(double p) const {
    if (late_ms_.empty()) return 0;
    std::vector<double> sorted = late_ms_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<size_t>(p * static_cast<double>(sorted.size() - 1))];
  }
  size_t Ticks() const { return late_ms_.size(); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  std::vector<double> late_ms_;
};

// Runs the event loop as the program's own does, until `done` or `limit`.
void RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QEventLoop loop;
  QTimer poll;
  const auto end = Clock::now() + limit;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done() || Clock::now() >= end) loop.quit();
  });
  poll.start(10);
  loop.exec();
}

// "Новый пост..." with the dialog answered and confirmed; returns while the
// add waits for its first answer.
void StartAdd(TmainWnd& window, int32_t post_id) {
  QTimer::singleShot(0, PostIdWnd, [post_id] {
    PostIdWnd->Edit1->setText(QString::number(post_id));
    PostIdWnd->ComboBox1->setCurrentIndex(0);
    PostIdWnd->Button1->click();
  });
  window.BitBtn1Click();
}

std::string Ms(const bench::Stats& s, int digits = 1) {
  return bench::Triple(s, digits, "ms");
}

}  // namespace

static int Main(int argc, char** argv) {
  int runs = 5;
  int answer_ms = 4000;
  int topics = 50;
  std::filesystem::path work = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") runs = std::stoi(argv[i + 1]);
    if (flag == "--answer-ms") answer_ms = std::stoi(argv[i + 1]);
    if (flag == "--topics") topics = std::stoi(argv[i + 1]);
    if (flag == "--work") work = argv[i + 1];
  }
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", std::getenv("DISPLAY") ? "xcb" : "offscreen", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("SESSION_MANAGER");

  bench::Checker checker;
  TempDir folder(work, "stall");
  bench::WriteWatchList(folder.path(), topics, checker.Url(), 300);
  if (::chdir(folder.path().c_str()) != 0) return 1;

  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  platform::InstallSynchronizeWakeup();
  int messages = 0;
  platform::SetMessageBoxHook([&](const QString& text) {
    ++messages;
    std::cerr << "message: " << text.toStdString() << "\n";
  });
  checker.Arm(static_cast<uint64_t>(topics));
  auto program = std::make_unique<Application>();
  TmainWnd* window = &program->window();
  PostIdWnd = new TPostIdWnd(window);
  HintWnd = new THintWnd();
  window->show();
  // Start-up and the first pass are over; the listener waits its 300 s.
  RunLoopUntil([&] { return checker.Answered() >= static_cast<uint64_t>(topics); }, 60s);
  RunLoopUntil([] { return false; }, 1s);
  std::cerr << "platform " << QGuiApplication::platformName().toStdString() << ", " << topics
            << " topics, answers after " << answer_ms << " ms\n";
  checker.SetAnswerDelay(std::chrono::milliseconds(answer_ms));

  LatenessProbe probe;
  std::vector<double> add_longest, add_p99, idle_longest, idle_p99, add_seconds;
  int32_t next_post = 100000;
  for (int run = 0; run < runs; ++run) {
    // The add, from the Ok to its end: two answers of answer_ms each.
    StartAdd(*window, next_post++);
    const auto started = Clock::now();
    probe.Start();
    RunLoopUntil([&] { return !window->AddPending(); },
                 std::chrono::milliseconds(4 * answer_ms + 30000));
    probe.Stop();
    const double seconds = bench::Seconds(Clock::now() - started);
    add_seconds.push_back(seconds);
    add_longest.push_back(probe.Longest());
    add_p99.push_back(probe.Percentile(0.99));
    std::cerr << "run " << run + 1 << " add: " << seconds << " s, " << probe.Ticks()
              << " ticks, longest late " << probe.Longest() << " ms, p99 " << probe.Percentile(0.99)
              << " ms\n";

    // The same window, idle for as long.
    probe.Start();
    RunLoopUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    probe.Stop();
    idle_longest.push_back(probe.Longest());
    idle_p99.push_back(probe.Percentile(0.99));
    std::cerr << "run " << run + 1 << " idle: " << probe.Ticks() << " ticks, longest late "
              << probe.Longest() << " ms, p99 " << probe.Percentile(0.99) << " ms\n";
  }
  const size_t rows_before = window->post_list.size();

  // "Выход" one second into an add: the add is abandoned, the listener stopped,
  // the list saved.
  StartAdd(*window, next_post++);
  RunLoopUntil([] { return false; }, 1s);
  const auto asked = Clock::now();
  window->N1Click();
  const double exit_ms = bench::Seconds(Clock::now() - asked) * 1e3;
  const bool abandoned = !window->AddPending() &&
                         std::filesystem::file_size("posts.dat") == rows_before * kPostRecordSize;
  std::cerr << "exit while an add waits: " << exit_ms << " ms; " << rows_before
            << " posts before; messages " << messages << "\n";

  const bench::Stats longest = bench::Summarise(add_longest);
  const bench::Stats idle = bench::Summarise(idle_longest);
  const std::string span = bench::Fixed(bench::Summarise(add_seconds).median, 1) + " s";
  bench::PrintRow({"5 longest main-thread stall while an add waits on a checker answering in " +
                       bench::Fixed(answer_ms / 1000.0, 0) + " s (" + std::to_string(runs) +
                       " adds of " + span + ")",
                   Ms(longest), "the same window idle for as long", Ms(idle),
                   idle.median > 0 ? bench::Fixed(longest.median / idle.median, 2) + "×" : "—",
                   "≤ 50 ms", longest.max <= 50 ? "yes" : "no"});
  bench::PrintRow({"5 99th percentile of the 5 ms timer's lateness, same adds",
                   Ms(bench::Summarise(add_p99), 2), "the same window idle",
                   Ms(bench::Summarise(idle_p99), 2), "—", "—", "—"});
  bench::PrintRow({"5 exit (\"Выход\") 1 s into an add, to the list saved (in the process)",
                   bench::Fixed(exit_ms, 1) + " ms" + (abandoned ? "" : " (add not abandoned!)"),
                   "the answer it would have waited for", std::to_string(answer_ms) + " ms", "—",
                   "≤ 1 s", exit_ms <= 1000 && abandoned ? "yes" : "no"});

  delete HintWnd;
  HintWnd = nullptr;
  program.reset();
  PostIdWnd = nullptr;
  platform::SetMessageBoxHook(nullptr);
  return messages == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  return bench::MainReportingErrors("stall_bench", Main, argc, argv);
}
