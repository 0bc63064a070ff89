// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"

namespace {

constexpr const char kHelp[] =
    "Usage: niteglaz [--help | --version] [toolkit options]\n"
    "\n"
    "Watches topics of one web forum and shows a notice when a watched topic gets\n"
    "a new reply. It lives in the system tray and keeps its watch list (posts.dat)\n"
    "and its settings (setup.dat) in the folder it is started in; the menu entry\n"
    "starts it through niteglaz-launch, in ${XDG_DATA_HOME:-~/.local/share}/niteglaz.\n"
    "\n"
    "  -h, --help  print this text and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "The toolkit's own options are taken as Qt takes them, among them\n"
    "-platform NAME (xcb, wayland), -display DISPLAY, -style NAME and -reverse.\n"
    "It needs a desktop session: DISPLAY or WAYLAND_DISPLAY. SIGTERM, SIGINT and\n"
    "SIGHUP end it in order, saving the watch list, as \"Выход\" in its tray menu does.\n";

constexpr const char kVersion[] = "niteglaz " NITEGLAZ_VERSION "\n";

constexpr const char kUsage[] =
    "Usage: niteglaz [--help | --version] [toolkit options]\n"
    "Try 'niteglaz --help' for more.\n";

// Qt 6's own options, which it takes out of the arguments itself: with one
// dash or two, the value as the next argument; a few also as "name=value".
constexpr std::string_view kToolkitWithValue[] = {"platform",
                                                  "platformpluginpath",
                                                  "platformtheme",
                                                  "plugin",
                                                  "qwindowgeometry",
                                                  "qwindowtitle",
                                                  "qwindowicon",
                                                  "session",
                                                  "display",
                                                  "geometry",
                                                  "title",
                                                  "icon",
                                                  "name",
                                                  "visual",
                                                  "style",
                                                  "stylesheet"};
constexpr std::string_view kToolkitFlags[] = {"reverse", "testability", "widgetcount", "nograb",
                                              "dograb"};
constexpr std::string_view kToolkitJoined[] = {"style=", "stylesheet=", "qmljsdebugger="};

template <size_t N>
bool OneOf(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

template <size_t N>
bool BeginsWithOneOf(std::string_view name, const std::string_view (&prefixes)[N]) {
  return std::any_of(std::begin(prefixes), std::end(prefixes),
                     [name](std::string_view prefix) { return name.starts_with(prefix); });
}

struct Arguments {
  const char* answer = nullptr;  // the text an informational argument asks for
  std::string wrong;             // an argument that is neither ours nor the toolkit's
  bool platform_named = false;   // -platform given
};

// Read before anything exists that could touch a file (the application object
// reads and caches fonts, the program writes its two files). The first
// informational or wrong argument decides.
Arguments ReadArguments(int argc, char** argv) {
  Arguments read;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      read.answer = kHelp;
      return read;
    }
    if (argument == "--version") {
      read.answer = kVersion;
      return read;
    }
    std::string_view name = argument;
    if (name.starts_with("--")) name.remove_prefix(1);
    if (name.size() > 1 && name[0] == '-') {
      name.remove_prefix(1);
      if (OneOf(name, kToolkitFlags) || BeginsWithOneOf(name, kToolkitJoined)) continue;
      if (OneOf(name, kToolkitWithValue) && i + 1 < argc) {
        read.platform_named = read.platform_named || name == "platform";
        ++i;
        continue;
      }
    }
    read.wrong = argument;
    return read;
  }
  return read;
}

// 0 once the text is out; a full disk is not a success.
int Print(const char* text) {
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "niteglaz: cannot write to standard output: %s\n", std::strerror(errno));
  return 1;
}

// Until the toolkit has its platform, what it says is held back: a platform
// plugin that cannot start makes it abort with a page of advice, so that
// failure becomes one line and exit code 1. Once the platform is up, the held
// lines go out as they would have.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};
std::atomic<bool> starting{true};
std::mutex held_mutex;
std::vector<HeldMessage> held;
QtMessageHandler previous_handler = nullptr;

[[noreturn]] void NoDisplay(const QString& why) {
  QString line = why.trimmed();
  // The display asked for, where the plugin's words do not name it.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty() && !line.contains(value))
      line += QStringLiteral(" (%1=%2)").arg(name, value);
  }
  std::fprintf(stderr, "niteglaz: cannot open the display: %s\n", line.toLocal8Bit().constData());
  std::fflush(nullptr);
  std::_Exit(1);
}

// The plugin's own words: its category is qt.qpa.<plugin>, or none at all
// (Wayland's); the loader's (qt.qpa.plugin) and the rest say nothing of the cause.
const HeldMessage* PluginComplaint() {
  for (const bool named : {true, false}) {
    for (const HeldMessage& message : held) {
      const bool ours =
          named ? message.category.starts_with("qt.qpa.") && message.category != "qt.qpa.plugin"
                : message.category.empty();
      if (ours) return &message;
    }
  }
  return nullptr;
}

void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (starting.load()) {
    std::lock_guard lock(held_mutex);
    if (type == QtFatalMsg) {
      if (const HeldMessage* complaint = PluginComplaint()) NoDisplay(complaint->text);
      NoDisplay(QStringLiteral("no platform plugin could be started (QT_QPA_PLATFORM=%1)")
                    .arg(qEnvironmentVariable("QT_QPA_PLATFORM")));
    }
    held.push_back({type, context.category ? context.category : "", text});
    return;
  }
  if (previous_handler) previous_handler(type, context, text);
}

// Runs once the application object has its platform.
void PlatformUp() {
  std::vector<HeldMessage> lines;
  {
    std::lock_guard lock(held_mutex);
    lines.swap(held);
    starting.store(false);
  }
  if (!previous_handler) return;
  for (const HeldMessage& line : lines) {
    const QMessageLogContext context(nullptr, 0, nullptr, line.category.c_str());
    previous_handler(line.type, context, line.text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = ReadArguments(argc, argv);
  if (arguments.answer) return Print(arguments.answer);
  if (!arguments.wrong.empty()) {
    std::fprintf(stderr, "niteglaz: unknown argument '%s'\n%s", arguments.wrong.c_str(), kUsage);
    return 2;
  }
  // Where the platform is left to the program, it is a desktop's: without one
  // there is nothing to show the window on.
  if (!arguments.platform_named && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
      qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fputs(
        "niteglaz: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; start it in an X11 "
        "or Wayland desktop session\n",
        stderr);
    return 1;
  }
  previous_handler = qInstallMessageHandler(OnMessage);
  qAddPreRoutine(PlatformUp);
  return RunNiteglaz(argc, argv);
}
