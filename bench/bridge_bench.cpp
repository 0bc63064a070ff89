// SPDX-License-Identifier: GPL-3.0-or-later
// The checker bridge at rest: its wake-ups with no client, beside a process
// that only sleeps.
//
// Usage: bridge_bench [--seconds S] (three windows of S seconds each; 10)

#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

long Switches(pid_t pid) {
  long sum = 0;
  for (const bench::TaskReading& t : bench::Tasks(pid)) sum += t.switches;
  return sum;
}

// Wake-ups a second of `pid` in each of `windows` windows of `seconds`.
std::vector<double> WakeUps(pid_t pid, int windows, int seconds) {
  std::vector<double> rates;
  for (int i = 0; i < windows; ++i) {
    const long before = Switches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    rates.push_back(static_cast<double>(Switches(pid) - before) / seconds);
  }
  return rates;
}

std::string Rates(const std::vector<double>& rates) {
  return bench::Fixed(bench::Summarise(rates).median, 1) + "/s; per window " +
         bench::Triple(bench::Summarise(rates), 1, "/s");
}

int Run(int seconds) {
  // A forum that is never asked: the bridge only waits, and keeps its state
  // away from the user's own.
  const TempDir state;
  ServerProcess bridge({NITEGLAZ_BRIDGE, "--forum", "http://127.0.0.1:9", "--port", "0",
                        "--state-dir", state.path().string()});
  std::this_thread::sleep_for(1s);
  const std::vector<double> rest = WakeUps(bridge.pid(), 3, seconds);

  e2e::Child sleeper("sleep", {QString::number(4 * seconds)}, bench::EnvironmentWith({}),
                     "/dev/null");
  std::this_thread::sleep_for(500ms);
  const std::vector<double> asleep = WakeUps(static_cast<pid_t>(sleeper.Pid()), 3, seconds);
  sleeper.Stop();

  std::cerr << "at rest: " << Rates(rest) << "; sleep: " << Rates(asleep) << "\n";
  const double median = bench::Summarise(rest).median;
  bench::PrintRow({"7 bridge at rest, no client: wake-ups (context switches, all threads), " +
                       std::to_string(seconds) + " s windows",
                   Rates(rest), "a process that only sleeps", Rates(asleep), "—", "0/s",
                   median == 0 ? "yes" : "no"});
  return bridge.Stop() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
      if (std::string(argv[i]) == "--seconds") seconds = std::stoi(argv[i + 1]);
    }
    return Run(seconds);
  } catch (const std::exception& e) {
    std::cerr << "bridge_bench: " << e.what() << "\n";
    return 1;
  }
}
