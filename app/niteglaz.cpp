// SPDX-License-Identifier: GPL-3.0-or-later
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/application.h"

namespace {

constexpr const char kHelp[] =
    "Usage: niteglaz [--help | --version]\n"
    "\n"
    "Watches topics of one web forum and shows a notice when a watched topic gets\n"
    "a new reply. It lives in the system tray and keeps its watch list (posts.dat)\n"
    "and its settings (setup.dat) in the folder it is started in; the menu entry\n"
    "starts it through niteglaz-launch, in ${XDG_DATA_HOME:-~/.local/share}/niteglaz.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Any other argument is ignored. SIGTERM, SIGINT and SIGHUP end it in order,\n"
    "saving the watch list, as \"Выход\" in its tray menu does.\n"
    "\n"
    "Report problems at " NITEGLAZ_BUGTRACKER_URL "\n";

constexpr const char kVersion[] = "niteglaz " NITEGLAZ_VERSION "\n";

// The text that an informational argument asks for, or null when the program is
// to start. Checked before anything exists that could touch a file (the
// application object reads and caches fonts, the program writes its two files).
const char* InformationAskedFor(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") return kHelp;
    if (argument == "--version") return kVersion;
  }
  return nullptr;
}

// 0 once the text is out; a full disk is not a success.
int Print(const char* text) {
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "niteglaz: cannot write to standard output: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* text = InformationAskedFor(argc, argv)) return Print(text);
  return RunNiteglaz(argc, argv);
}
