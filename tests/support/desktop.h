// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A private X server with a tray host, the real program in a folder of its own,
// and the X tools that drive it: what a user at a desktop would do, done with
// real clicks and key presses.

#include <signal.h>
#include <sys/prctl.h>
#include <xcb/xcb.h>

#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace e2e {

// One window of the X server's tree.
struct Window {
  QString id;        // "0x400012"
  QString name;      // as the tools print it
  QString instance;  // WM_CLASS
  QString parent;    // id of the parent window, empty for the root's children
  int x = 0, y = 0;  // position on the screen
  int width = 0, height = 0;
  QStringList ancestors;  // parent first, up to the root's child
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The middles of the main window's buttons, in its client area of `width` ×
// `height`. The lower panel is 235 pixels high at the window's bottom (the
// grid's title row and 11 rows of 18 pixels, their frame, the panel's margins);
// "Новый пост..." (or "Отменить" in its place) and "Удалить пост", 107 × 25,
// keep to its top right corner, at 720, 16 and 720, 48 of the form's 856-pixel
// width; "Сохранить настройки", 145 × 25, to its bottom right, at 703 and 33
// above the bottom.
inline constexpr int kFormWidth = 856, kLowerPanelHeight = 235;
inline QPoint NewPostButton(int width, int height) {
  return {width - kFormWidth + 720 + 107 / 2, height - kLowerPanelHeight + 16 + 25 / 2};
}
inline QPoint DeletePostButton(int width, int height) {
  return {width - kFormWidth + 720 + 107 / 2, height - kLowerPanelHeight + 48 + 25 / 2};
}
inline QPoint SaveSettingsButton(int width, int height) {
  return {width - kFormWidth + 703 + 145 / 2, height - 33 + 25 / 2};
}

// The whole window tree of the X server that `env` names, with each window's
// place on the screen.
inline std::vector<Window> XTree(const QProcessEnvironment& env) {
  std::vector<Window> windows;
  const RunResult r = Run("xwininfo", {"-root", "-tree"}, env);
  if (r.code != 0) return windows;
  static const QRegularExpression line(
      R"re(^(\s+)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*)\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$)re");
  static const QRegularExpression klass(R"re("([^"]*)" "([^"]*)")re");
  std::vector<std::pair<int, QString>> stack;  // indentation and id of the open ancestors
  for (const QString& text : r.out.split('\n')) {
    const QRegularExpressionMatch m = line.match(text);
    if (!m.hasMatch()) continue;
    Window w;
    const int indent = static_cast<int>(m.capturedLength(1));
    w.id = m.captured(2);
    w.name = m.captured(3);
    const QRegularExpressionMatch k = klass.match(m.captured(4));
    if (k.hasMatch()) w.instance = k.captured(1);
    w.width = m.captured(5).toInt();
    w.height = m.captured(6).toInt();
    w.x = m.captured(9).toInt();
    w.y = m.captured(10).toInt();
    while (!stack.empty() && stack.back().first >= indent) stack.pop_back();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) w.ancestors << it->second;
    w.parent = stack.empty() ? QString() : stack.back().second;
    stack.emplace_back(indent, w.id);
    windows.push_back(w);
  }
  return windows;
}

// Ids of the windows of `instance` (WM_CLASS) that are mapped and viewable on
// the X server that `env` names.
inline std::set<QString> VisibleXWindows(const QProcessEnvironment& env, const QString& instance) {
  std::set<QString> ids;
  const RunResult r =
      Run("xdotool", {"search", "--onlyvisible", "--classname", "^" + instance + "$"}, env);
  for (const QString& decimal : r.out.split('\n', Qt::SkipEmptyParts)) {
    bool ok = false;
    const qulonglong value = decimal.trimmed().toULongLong(&ok);
    if (ok) ids.insert(QStringLiteral("0x%1").arg(value, 0, 16));
  }
  return ids;
}

// Waits until `find` sees the notice, then until it rests at `left`, `top`.
// False if it never appeared; `notice` is empty if it was gone before it rested.
inline bool WaitForNoticeAtRest(const std::function<std::optional<Window>()>& find, int left,
                                int top, std::optional<Window>& notice) {
  if (!WaitFor([&] { return (notice = find()).has_value(); }, 30s)) return false;
  WaitFor(
      [&] {
        notice = find();
        return !notice || (notice->x == left && notice->y == top);
      },
      10s);
  return true;
}

// The X server with its tray host. Display numbers :80 to :89 only.
class Desktop {
 public:
  static constexpr int kScreenWidth = 1280;
  static constexpr int kScreenHeight = 800;

  // With `monitors` above 1 the X screen is that many monitors of kScreenWidth
  // by kScreenHeight stacked, the top one primary.
  explicit Desktop(const std::filesystem::path& folder, int monitors = 1)
      : Desktop(folder, kScreenWidth, kScreenHeight * monitors, Stacked(monitors)) {}
  // An X screen of `width` × `height`, cut into `monitors` (the first one
  // primary), or one monitor where none are given.
  Desktop(const std::filesystem::path& folder, int width, int height, std::vector<Rect> monitors)
      : folder_(folder), width_(width), height_(height), monitors_(std::move(monitors)) {}

  int width() const { return width_; }
  int height() const { return height_; }

  // Starts Xvfb on the first free display number and waits until it answers.
  bool StartServer() {
    for (int number : {87, 88, 89, 86, 85, 84, 83, 82, 81, 80}) {
      // A lock file means the number is someone else's, alive or not.
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      if (std::filesystem::exists(lock)) continue;
      display_ = QStringLiteral(":%1").arg(number);
      const QString size = QStringLiteral("%1x%2x24").arg(width_).arg(height_);
      server_ = std::make_unique<Child>(
          QStringLiteral("Xvfb"),
          QStringList{display_, "-screen", "0", size, "-nolisten", "tcp", "-noreset"},
          ToolEnvironment(), folder_ / ("xvfb" + std::to_string(number) + ".log"));
      // Another server that took the number a moment earlier would answer too:
      // ours is the one whose process id is in the lock file.
      const auto ours = [&] {
        return QString::fromStdString(ReadText(lock)).trimmed().toLongLong() == server_->Pid();
      };
      const bool up = WaitFor(
          [&] {
            return !server_->Running() ||
                   (ours() &&
                    Run("xdpyinfo", {"-display", display_}, ToolEnvironment(), 5s).code == 0);
          },
          20s, 100ms);
      if (up && server_->Running() && ours()) return SetMonitors();
      server_.reset();
    }
    display_.clear();
    return false;
  }

  // Starts the tray host and waits for its panel. With `strut`, it keeps its
  // strip of the screen free of windows, as panels do under a window manager.
  bool StartTray(bool strut = false) {
    QStringList args{"--edge",        "bottom",  "--align",       "right",
                     "--widthtype",   "request", "--height",      QString::number(kTrayHeight),
                     "--SetDockType", "true",    "--transparent", "false"};
    if (strut)
      args << "--SetPartialStrut"
           << "true";
    tray_ = std::make_unique<Child>(QStringLiteral("trayer"), args, ToolEnvironment(),
                                    folder_ / "trayer.log");
    return WaitFor([&] { return TrayPanel().has_value(); }, 20s);
  }
  static constexpr int kTrayHeight = 24;

  // Starts a window manager (openbox: frames, a work area less the panels'
  // struts, EWMH) and waits until it has taken the screen.
  bool StartWindowManager() {
    window_manager_ =
        std::make_unique<Child>(QStringLiteral("openbox"), QStringList{"--sm-disable"},
                                ToolEnvironment(), folder_ / "openbox.log");
    return WaitFor(
        [&] {
          return Tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).out.contains("window id");
        },
        20s);
  }

  const QString& display() const { return display_; }

  // Kills the X server at once, as a crash would: its clients lose their
  // connection without a word. Its lock file and socket are cleared, so that
  // the display number is free again.
  void KillServer() {
    if (!server_) return;
    ::kill(static_cast<pid_t>(server_->Pid()), SIGKILL);
    server_->WaitExit(5s);
    server_.reset();
    const QString number = display_.mid(1);
    std::error_code ignored;
    std::filesystem::remove("/tmp/.X" + number.toStdString() + "-lock", ignored);
    std::filesystem::remove("/tmp/.X11-unix/X" + number.toStdString(), ignored);
  }

  // The screen's size as the server reports it; nullopt if it does not answer.
  std::optional<std::pair<int, int>> ScreenSize() const {
    const RunResult r = Tool("xdpyinfo", {"-display", display_});
    static const QRegularExpression dimensions(R"(dimensions:\s+(\d+)x(\d+) pixels)");
    const QRegularExpressionMatch m = dimensions.match(r.out);
    if (r.code != 0 || !m.hasMatch()) return std::nullopt;
    return std::make_pair(m.captured(1).toInt(), m.captured(2).toInt());
  }

  // Every process we start sees this display and nothing of the desktop the test
  // runs in: no session bus (the tray goes through XEmbed), no desktop name, no
  // browser settings.
  QProcessEnvironment ToolEnvironment() const {
    QProcessEnvironment env = BaseToolEnvironment(folder_);
    if (!display_.isEmpty()) env.insert("DISPLAY", display_);
    return env;
  }

  RunResult Tool(const QString& program, const QStringList& args,
                 std::chrono::milliseconds limit = 20s) const {
    return Run(program, args, ToolEnvironment(), limit);
  }

  // The whole window tree, with each window's place on the screen.
  std::vector<Window> Tree() const { return XTree(ToolEnvironment()); }

  // The tree as text, for failure messages.
  std::string TreeText() const { return Tool("xwininfo", {"-root", "-tree"}).out.toStdString(); }

  // Ids of the program's windows that are mapped and viewable.
  std::set<QString> VisibleOf(const QString& instance) const {
    return VisibleXWindows(ToolEnvironment(), instance);
  }

  // The program's top-level windows that are on the screen now.
  std::vector<Window> VisibleTopLevels(const QString& instance) const {
    const std::set<QString> visible = VisibleOf(instance);
    std::vector<Window> result;
    for (const Window& w : Tree()) {
      if (w.parent.isEmpty() && w.instance == instance && visible.count(w.id)) result.push_back(w);
    }
    return result;
  }

  // trayer's panel: the window that holds the tray icons (in a frame of its
  // own where a window manager runs).
  std::optional<Window> TrayPanel() const {
    for (const Window& w : Tree()) {
      if (w.name == "panel" && w.instance == "panel") return w;
    }
    return std::nullopt;
  }

  // The program's icon embedded in trayer's panel.
  std::optional<Window> TrayIconOf(const QString& instance) const {
    const std::vector<Window> tree = Tree();
    QString panel;
    for (const Window& w : tree) {
      if (w.name == "panel" && w.instance == "panel") panel = w.id;
    }
    if (panel.isEmpty()) return std::nullopt;
    for (const Window& w : tree) {
      if (w.instance == instance && w.ancestors.contains(panel) && w.width > 1 && w.height > 1) {
        return w;
      }
    }
    return std::nullopt;
  }

  // The focused window's id ("0x...").
  QString Focus() const {
    const RunResult r = Tool("xdotool", {"getwindowfocus"});
    bool ok = false;
    const qulonglong value = r.out.trimmed().toULongLong(&ok);
    return ok ? QStringLiteral("0x%1").arg(value, 0, 16) : QString();
  }

  bool Click(int x, int y, int button = 1) const {
    return Tool("xdotool", {"mousemove", QString::number(x), QString::number(y), "click",
                            QString::number(button)})
               .code == 0;
  }

  // Key presses through XTEST, to whichever window has the focus.
  bool Keys(const QStringList& keys) const {
    return Tool("xdotool", QStringList{"key", "--delay", "80"} + keys).code == 0;
  }

  // The whole screen as a PNG; `crop` cuts it to a part.
  bool Screenshot(const std::filesystem::path& png, std::optional<Rect> crop = std::nullopt,
                  int scale_percent = 100) const {
    const QString full = QString::fromStdString((folder_ / "screen.png").string());
    if (Tool("import", {"-window", "root", full}, 30s).code != 0) return false;
    QStringList args{full};
    if (crop) {
      args << "-crop"
           << QStringLiteral("%1x%2+%3+%4")
                  .arg(crop->width)
                  .arg(crop->height)
                  .arg(crop->x)
                  .arg(crop->y)
           << "+repage";
    }
    if (scale_percent != 100)
      args << "-filter"
           << "point"
           << "-resize" << QStringLiteral("%1%").arg(scale_percent);
    args << "-strip" << QString::fromStdString(png.string());
    return Tool("convert", args, 30s).code == 0;
  }

 private:
  // The monitors of a screen of `count` stacked, the top one first.
  static std::vector<Rect> Stacked(int count) {
    std::vector<Rect> monitors;
    for (int i = 0; count > 1 && i < count; ++i) {
      monitors.push_back({0, kScreenHeight * i, kScreenWidth, kScreenHeight});
    }
    return monitors;
  }

  // The screen cut into its monitors through RandR, as a toolkit reads them;
  // the server must not reset meanwhile (-noreset).
  bool SetMonitors() const {
    for (size_t i = 0; i < monitors_.size(); ++i) {
      const Rect& m = monitors_[i];
      // Millimetres for 96 dots per inch; the first, primary ("*"), takes the
      // server's one output.
      const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+%6")
                                   .arg(m.width)
                                   .arg(m.width * 254 / 960)
                                   .arg(m.height)
                                   .arg(m.height * 254 / 960)
                                   .arg(m.x)
                                   .arg(m.y);
      const QString name =
          (i == 0 ? QStringLiteral("*") : QString()) + QStringLiteral("m%1").arg(i);
      if (Tool("xrandr", {"--setmonitor", name, geometry, i == 0 ? "screen" : "none"}).code != 0) {
        return false;
      }
    }
    return true;
  }

  std::filesystem::path folder_;
  int width_, height_;
  std::vector<Rect> monitors_;
  QString display_;
  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> window_manager_;
  std::unique_ptr<Child> tray_;
};

// A connection of the test's own to the X server, for what the tools do too
// slowly or not at all: reading the screen's pixels many times a second, and
// covering a part of the screen with a window of a plain colour.
class XScreen {
 public:
  explicit XScreen(const QString& display) {
    connection_ = xcb_connect(display.toUtf8().constData(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~XScreen() {
    Uncover();
    xcb_disconnect(connection_);
  }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool ok() const { return root_ != 0; }

  // The pixels of the screen in `r` as 0xRRGGBB, row by row; empty on failure.
  std::vector<uint32_t> Pixels(const Rect& r) const {
    if (!ok()) return {};
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(r.x),
                      static_cast<int16_t>(r.y), static_cast<uint16_t>(r.width),
                      static_cast<uint16_t>(r.height), ~0u),
        nullptr);
    std::vector<uint32_t> pixels;
    const size_t count = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
    // A 24-bit screen keeps each pixel in 32 bits.
    if (reply && static_cast<size_t>(xcb_get_image_data_length(reply)) == count * 4) {
      const uint8_t* data = xcb_get_image_data(reply);
      pixels.resize(count);
      for (size_t i = 0; i < count; ++i) {
        pixels[i] = uint32_t{data[4 * i]} | uint32_t{data[4 * i + 1]} << 8 |
                    uint32_t{data[4 * i + 2]} << 16;
      }
    }
    std::free(reply);
    return pixels;
  }

  // A window above all others over `r`, which the server fills with `rgb`.
  void Cover(const Rect& r, uint32_t rgb) {
    Uncover();
    cover_ = xcb_generate_id(connection_);
    const uint32_t values[] = {rgb, 1};  // background pixel, override-redirect
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover_, root_, static_cast<int16_t>(r.x),
                      static_cast<int16_t>(r.y), static_cast<uint16_t>(r.width),
                      static_cast<uint16_t>(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, cover_);
    Sync();
  }
  // Takes the cover away: what was under it is exposed and must be repainted.
  void Uncover() {
    if (!cover_) return;
    xcb_destroy_window(connection_, cover_);
    cover_ = 0;
    Sync();
  }

 private:
  void Sync() const {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t cover_ = 0;
};

}  // namespace e2e
