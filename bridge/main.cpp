// SPDX-License-Identifier: GPL-3.0-or-later
// niteglaz-bridge: the checker and the page script of нитеглаз for a forum whose
// owner installed neither, answered on 127.0.0.1 from the forum's public pages.
#include <malloc.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/check.h"
#include "bridge/options.h"
#include "bridge/server.h"
#include "bridge/topic_memory.h"
#include "core/files.h"
#include "core/forum_data.h"
#include "core/setup_info.h"
#include "platform/serve_until_signal.h"
#include "site/http_client.h"

namespace {

const char kUserAgent[] =
    "niteglaz-bridge/" NITEGLAZ_VERSION " (checker bridge of a desktop topic watcher)";

// One line on stderr, written at once so that the workers' lines never mix. No
// time stamp: the journal stamps each line itself.
void Log(const std::string& text) {
  const std::string line = "niteglaz-bridge: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// setup.dat in the current folder: the grid's defaults, with the two script
// addresses and the names this bridge answers to.
bool WriteSetup(const BridgeOptions& o, int port) {
  SetupValues grid;
  grid.SetRowValue(kTopicVarRow, o.topic_var);
  grid.SetRowValue(kCheckerUrlRow, BridgeUrl(port, kCheckerPath));
  grid.SetRowValue(kCheckerPostVarRow, o.post_var);
  grid.SetRowValue(kTitleKeyRow, o.title_key);
  grid.SetRowValue(kRepliesKeyRow, o.replies_key);
  grid.SetRowValue(kForumUrlRow, BridgeUrl(port, kPagePath));
  ForumData window;
  const int code = SaveSetup(window, grid);
  if (code != kFileOk) {
    std::fprintf(stderr, "niteglaz-bridge: cannot write setup.dat (code %d)\n", code);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A fixed threshold: glibc's own rises with each large block freed, and the
  // next large answers then stay in the heap after they are gone.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  if (argc > 1 && std::string(argv[1]) == "check") {
    HttpClient client(BridgeOptions().limits);
    client.SetUserAgent(kUserAgent);
    return RunCheck(
        std::vector<std::string>(argv + 2, argv + argc),
        [&client](const std::string& url) { return client.Fetch(url); }, std::cout);
  }
  // Before any thread: the signals are then taken by the waiter alone.
  platform::StopSignals stop_signals;
  std::string error;
  bool help = false;
  bool version = false;
  const std::optional<BridgeOptions> parsed =
      ParseBridgeOptions(std::vector<std::string>(argv + 1, argv + argc), &error, &help, &version);
  if (help) {
    std::fputs(kBridgeUsage, stdout);
    std::fputs("Report problems at " NITEGLAZ_BUGTRACKER_URL "\n", stdout);
    return 0;
  }
  if (version) {
    std::puts("niteglaz-bridge " NITEGLAZ_VERSION);
    return 0;
  }
  if (!parsed) {
    std::fprintf(stderr, "niteglaz-bridge: %s\n%s", error.c_str(), kBridgeUsage);
    return 2;
  }
  const BridgeOptions& options = *parsed;

  HttpClient upstream(options.limits);
  upstream.SetUserAgent(kUserAgent);
  std::unique_ptr<Bridge> made;
  try {
    made = std::make_unique<Bridge>(
        options,
        [&upstream](const std::string& url, const FetchOptions& request) {
          return upstream.Fetch(url, request);
        },
        Log);
  } catch (const MemoryError& e) {
    Log(e.what());
    return 1;
  }
  Bridge& bridge = *made;

  BridgeServer server(bridge, ServerLimits{}, Log);
  const int port = server.Listen(options.port);
  if (port <= 0) {
    std::fprintf(stderr, "niteglaz-bridge: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  if (options.write_setup && !WriteSetup(options, port)) return 1;

  std::printf("port %d\n", port);
  std::fflush(stdout);
  Log("bridge to " + options.forum + ": checker " + BridgeUrl(port, kCheckerPath) +
      " (grid row 6), page script " + BridgeUrl(port, kPagePath) + " (grid row 11)");

  const bool listened = platform::ServeUntilSignal(
      stop_signals, [&server] { return server.Run(); },
      [&] {
        upstream.Cancel();
        server.Stop();
      });
  Log(listened ? "stopped" : "the server failed");
  return listened ? 0 : 1;
}
