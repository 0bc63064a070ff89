// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QtGlobal>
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
    "SIGHUP end it in order, saving the watch list, as \"Выход\" in its tray menu does.\n"
    "\n"
    "Report problems at " NITEGLAZ_BUGTRACKER_URL "\n";

constexpr const char kVersion[] = "niteglaz " NITEGLAZ_VERSION "\n";

constexpr const char kUsage[] =
    "Usage: niteglaz [--help | --version] [toolkit options]\n"
    "Try 'niteglaz --help' for more.\n";

// Qt 6's own options, which it takes out of the arguments itself, with one
// dash or two; the value as the next argument or after "=".
constexpr const char* kToolkitWithValue[] = {"platform",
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
                                             "stylesheet",
                                             "qmljsdebugger"};
constexpr const char* kToolkitFlags[] = {"reverse", "testability", "widgetcount", "nograb",
                                         "dograb"};

struct Arguments {
  const char* answer = nullptr;  // the text an informational argument asks for
  QString wrong;                 // why the arguments are neither ours nor the toolkit's
  bool platform_named = false;   // -platform given
};

// Read before anything exists that could touch a file (the application object
// reads and caches fonts, the program writes its two files).
Arguments ReadArguments(int argc, char** argv) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{"h", "help"}), version("version");
  parser.addOption(help);
  parser.addOption(version);
  for (const char* name : kToolkitWithValue) {
    parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), "value"));
  }
  for (const char* name : kToolkitFlags) parser.addOption(QCommandLineOption(name));
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  Arguments read;
  if (!parser.parse(arguments)) {
    read.wrong = parser.errorText();
  } else if (!parser.positionalArguments().isEmpty()) {
    read.wrong = QStringLiteral("Unknown argument '%1'.").arg(parser.positionalArguments().first());
  }
  if (!read.wrong.isEmpty()) {
    if (read.wrong.endsWith('.')) read.wrong.chop(1);
    read.wrong[0] = read.wrong[0].toLower();
    return read;
  }
  // The first informational one counts.
  for (const QString& name : parser.optionNames()) {
    if (help.names().contains(name)) {
      read.answer = kHelp;
      return read;
    }
    if (version.names().contains(name)) {
      read.answer = kVersion;
      return read;
    }
  }
  read.platform_named = parser.isSet("platform");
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
  if (!arguments.wrong.isEmpty()) {
    std::fprintf(stderr, "niteglaz: %s\n%s", arguments.wrong.toLocal8Bit().constData(), kUsage);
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
