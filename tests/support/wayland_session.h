// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A headless Wayland session of a wlroots compositor (sway) with its own session
// bus, XWayland, and swaybar as the StatusNotifierItem tray host; the tools that
// look at it (swaymsg, busctl, dbus-monitor, grim) and a virtual pointer that
// clicks in it as a mouse would.
//
// sway refuses to run as root. Run by root (as in CI), every process of the
// session, the program included, runs in a user namespace of its own as user
// 1000, mapped onto root outside: like the user of a real session. The session
// bus needs it too: it checks that a client is the user it says it is, and a
// namespace's 1000 is what the bus sees from the others.

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/process.h"
#include "support/session_bus.h"

namespace e2e {

// A window as the compositor sees it.
struct View {
  QString name;
  QString shell;  // "xwayland" or "xdg_shell"
  qint64 pid = 0;
  bool focused = false;
  int x = 0, y = 0, width = 0, height = 0;
  // The window's own content within that, in the layout (without the
  // compositor's border and title); an output's is its whole.
  int content_x = 0, content_y = 0, content_width = 0, content_height = 0;
};

class WaylandSession {
 public:
  static constexpr int kScreenWidth = 1280;
  static constexpr int kScreenHeight = 1024;

  // The programs a session needs; empty when all are there.
  static QStringList Missing() {
    return MissingTools({"sway", "swaybar", "swaymsg", "Xwayland", "dbus-daemon", "dbus-monitor",
                         "busctl", "grim", "unshare"});
  }

  explicit WaylandSession(const std::filesystem::path& folder)
      : folder_(folder), run_(folder / "session-run") {}

  // The first output's size; before Start.
  void SetOutputSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  ~WaylandSession() { Stop(); }
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // Starts the session bus and the compositor, with the bar or without it, and
  // waits until both answer and the names of the displays are known.
  bool Start(bool with_bar) {
    std::filesystem::create_directories(run_);
    std::filesystem::permissions(run_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    bus_address_ = QStringLiteral("unix:path=%1").arg(Path(run_ / "bus"));
    bus_ = std::make_unique<Child>(
        "unshare",
        AsUser("dbus-daemon",
               {"--config-file=" + Path(WriteSessionBusConfig(folder_, bus_address_.toStdString())),
                "--nofork", "--nopidfile", "--nosyslog"}),
        BaseEnvironment(), folder_ / "dbus.log");
    if (!WaitFor([&] { return std::filesystem::exists(run_ / "bus") || !bus_->Running(); }, 20s) ||
        !bus_->Running()) {
      return false;
    }
    WriteConfig(with_bar);
    QProcessEnvironment env = BaseEnvironment();
    env.insert("WLR_BACKENDS", "headless");
    env.insert("WLR_RENDERER", "pixman");
    env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
    sway_ = std::make_unique<Child>("unshare", AsUser("sway", {"-c", Path(config_)}), env,
                                    folder_ / "sway.log");
    if (!WaitFor([&] { return !IpcSocket().isEmpty() || !sway_->Running(); }, 30s) ||
        !sway_->Running()) {
      return false;
    }
    // The compositor's own children see the displays; ask one of them.
    const std::filesystem::path names = run_ / "displays";
    if (Sway({"exec", "echo \"$WAYLAND_DISPLAY $DISPLAY\" > " + Path(names)}).code != 0) {
      return false;
    }
    if (!WaitFor([&] { return ReadText(names).find('\n') != std::string::npos; }, 20s)) {
      return false;
    }
    const QStringList parts = QString::fromStdString(ReadText(names)).simplified().split(' ');
    if (parts.size() != 2) return false;
    wayland_display_ = parts[0];
    x_display_ = parts[1];
    return !with_bar || WaitForHost();
  }

  // A second output, as a monitor plugged in: `width` × `height` at `x`, `y` of
  // the layout, and the first moved to `first_x`, `first_y`. Its name.
  std::optional<QString> AddOutput(int width, int height, int x, int y, int first_x, int first_y) {
    const QStringList before = OutputNames();
    if (Sway({"create_output"}).code != 0) return std::nullopt;
    QString added;
    WaitFor(
        [&] {
          for (const QString& name : OutputNames()) {
            if (!before.contains(name)) added = name;
          }
          return !added.isEmpty();
        },
        10s, 100ms);
    if (added.isEmpty()) return std::nullopt;
    const QString first = before.value(0);
    const auto place = [&](const QString& name, int w, int h, int at_x, int at_y) {
      return Sway({"output", name, "resolution", QStringLiteral("%1x%2").arg(w).arg(h), "position",
                   QString::number(at_x), QString::number(at_y)})
                 .code == 0;
    };
    if (!place(first, width_, height_, first_x, first_y) || !place(added, width, height, x, y)) {
      return std::nullopt;
    }
    return added;
  }

  // The outputs' names and places in the layout.
  std::vector<View> Outputs() const {
    std::vector<View> outputs;
    const RunResult r = Sway({"-t", "get_outputs"});
    for (const auto& value : QJsonDocument::fromJson(r.out.toUtf8()).array()) {
      const QJsonObject output = value.toObject();
      const QJsonObject rect = output.value("rect").toObject();
      View v;
      v.name = output.value("name").toString();
      v.focused = output.value("focused").toBool();
      v.x = v.content_x = rect.value("x").toInt();
      v.y = v.content_y = rect.value("y").toInt();
      v.width = v.content_width = rect.value("width").toInt();
      v.height = v.content_height = rect.value("height").toInt();
      outputs.push_back(v);
    }
    return outputs;
  }

  // Starts swaybar, or starts it anew, by reloading a configuration with the bar.
  bool StartBar() {
    WriteConfig(true);
    return Sway({"reload"}).code == 0 && WaitForHost();
  }

  // A second output of the same size, below the first. Both are placed: an
  // output without a place of its own goes where the compositor likes.
  bool AddOutputBelow() { return AddOutput(width_, height_, 0, height_, 0, 0).has_value(); }

  // Ends swaybar, and with it the tray host and its watcher.
  bool StopBar() {
    WriteConfig(false);
    return Sway({"reload"}).code == 0 &&
           WaitFor([&] { return !HostRegistered().has_value(); }, 20s, 200ms);
  }

  void Stop() {
    notifications_.reset();
    sway_.reset();
    bus_.reset();
  }

  // Starts mako, a notification server of the desktop, and waits until it owns
  // the service's name on the session bus.
  bool StartNotificationServer() {
    notifications_ = std::make_unique<Child>("unshare", AsUser("mako", {}), SessionEnvironment(),
                                             folder_ / "mako.log");
    return WaitFor(
        [&] {
          const std::optional<QJsonValue> owned =
              Bus({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "NameHasOwner", "s", "org.freedesktop.Notifications"});
          return owned && owned->toArray().at(0).toBool();
        },
        20s, 200ms);
  }

  // The notifications mako shows now, newest first, each as mako lists it:
  // "id", "app-name", "summary", "body", "actions" (key to label).
  std::vector<QJsonObject> Notifications() const {
    std::vector<QJsonObject> result;
    const std::optional<QJsonValue> list =
        Bus({"call", "org.freedesktop.Notifications", "/fr/emersion/Mako", "fr.emersion.Mako",
             "ListNotifications"});
    if (!list) return result;
    for (const auto& entry : list->toArray().at(0).toArray()) {
      QJsonObject notification;
      const QJsonObject fields = entry.toObject();
      for (auto it = fields.begin(); it != fields.end(); ++it) {
        notification.insert(it.key(), it.value().toObject().value("data"));
      }
      result.push_back(notification);
    }
    return result;
  }

  // What a click on a notification does in mako: its action `key` ("default"),
  // or its dismissal.
  bool InvokeNotification(int id, const QString& key) const {
    return BusTool({"call", "org.freedesktop.Notifications", "/fr/emersion/Mako",
                    "fr.emersion.Mako", "InvokeAction", "us", QString::number(id), key})
               .code == 0;
  }
  bool DismissNotification(int id) const {
    return BusTool({"call", "org.freedesktop.Notifications", "/fr/emersion/Mako",
                    "fr.emersion.Mako", "DismissNotification", "ub", QString::number(id), "false"})
               .code == 0;
  }

  const QString& x_display() const { return x_display_; }
  const QString& wayland_display() const { return wayland_display_; }
  std::string Log() const { return sway_ ? sway_->Log() : std::string(); }

  // What a program started in the session sees: the displays, the runtime folder
  // and the session bus; no QT_QPA_PLATFORM.
  QProcessEnvironment SessionEnvironment() const {
    QProcessEnvironment env = BaseEnvironment();
    env.insert("WAYLAND_DISPLAY", wayland_display_);
    env.insert("DISPLAY", x_display_);
    env.insert("XDG_SESSION_TYPE", "wayland");
    return env;
  }

  // The arguments that run `program` as the session's user through unshare.
  static QStringList AsUser(const QString& program, const QStringList& args) {
    return QStringList{"--user", "--map-user=1000", "--map-group=1000", "--", program} + args;
  }

  // Runs a tool of the session as its user.
  RunResult Tool(const QString& program, const QStringList& args,
                 std::chrono::milliseconds limit = 20s) const {
    return Run("unshare", AsUser(program, args), SessionEnvironment(), limit);
  }

  RunResult Sway(const QStringList& args) const {
    return Tool("swaymsg", QStringList{"-s", IpcSocket()} + args);
  }

  // busctl on the session bus.
  RunResult BusTool(const QStringList& args) const {
    return Tool("busctl", QStringList{"--address=" + bus_address_, "--json=short"} + args, 10s);
  }

  // busctl's answer, read from its JSON.
  std::optional<QJsonValue> Bus(const QStringList& args) const {
    const RunResult r = BusTool(args);
    if (r.code != 0) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8());
    if (!doc.isObject()) return std::nullopt;
    return doc.object().value("data");
  }

  // The path of an item's menu exported over dbusmenu; nullopt if it exports none.
  std::optional<QString> ExportedMenu(const QString& service) const {
    const std::optional<QJsonValue> menu =
        Bus({"get-property", service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu"});
    if (!menu || menu->toString() == QLatin1String("/NO_DBUSMENU")) return std::nullopt;
    return menu->toString();
  }

  // The id of the entry labelled `label` at the top of that menu's layout.
  std::optional<int> MenuEntryId(const QString& service, const QString& menu,
                                 const QString& label) const {
    const std::optional<QJsonValue> layout =
        Bus({"call", "--", service, menu, "com.canonical.dbusmenu", "GetLayout", "iias", "0", "-1",
             "0"});
    if (!layout) return std::nullopt;
    // (revision, (id, properties, [children as variants]))
    for (const auto& child : layout->toArray().at(1).toArray().at(2).toArray()) {
      const QJsonArray entry = child.toObject().value("data").toArray();
      if (entry.at(1).toObject().value("label").toObject().value("data").toString() == label) {
        return entry.at(0).toInt();
      }
    }
    return std::nullopt;
  }

  // The StatusNotifierItems registered with the watcher ("service/path").
  QStringList RegisteredItems() const {
    const std::optional<QJsonValue> items =
        Bus({"get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
             "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
    QStringList result;
    if (items) {
      for (const auto& item : items->toArray()) result << item.toString();
    }
    return result;
  }

  // Counts the session bus's signals named `member` during `span`.
  int CountSignals(const QString& member, std::chrono::milliseconds span) const {
    const std::filesystem::path log = folder_ / ("monitor-" + member.toStdString() + ".log");
    {
      Child monitor("unshare",
                    AsUser("dbus-monitor",
                           {"--address", bus_address_, "type='signal',member='" + member + "'"}),
                    SessionEnvironment(), log);
      QThread::msleep(static_cast<unsigned long>(span.count()));
    }
    return static_cast<int>(
        QString::fromStdString(ReadText(log)).count(QStringLiteral("member=") + member));
  }

  // Every window the compositor manages.
  std::vector<View> Views() const {
    std::vector<View> views;
    const RunResult r = Sway({"-t", "get_tree"});
    if (r.code != 0) return views;
    const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
      if (node.contains("shell")) {
        View v;
        v.name = node.value("name").toString();
        v.shell = node.value("shell").toString();
        v.pid = node.value("pid").toInteger();
        v.focused = node.value("focused").toBool();
        const QJsonObject rect = node.value("rect").toObject();
        v.x = rect.value("x").toInt();
        v.y = rect.value("y").toInt();
        v.width = rect.value("width").toInt();
        v.height = rect.value("height").toInt();
        const QJsonObject content = node.value("window_rect").toObject();
        v.content_x = v.x + content.value("x").toInt();
        v.content_y = v.y + content.value("y").toInt();
        v.content_width = content.value("width").toInt();
        v.content_height = content.value("height").toInt();
        views.push_back(v);
      }
      for (const char* list : {"nodes", "floating_nodes"}) {
        for (const auto& child : node.value(list).toArray()) walk(child.toObject());
      }
    };
    walk(QJsonDocument::fromJson(r.out.toUtf8()).object());
    return views;
  }

  std::optional<View> FindView(const QString& name) const {
    for (const View& v : Views()) {
      if (v.name == name) return v;
    }
    return std::nullopt;
  }

  // The name of the focused node of the compositor's tree (a window or a workspace).
  QString FocusedNode() const {
    const RunResult r = Sway({"-t", "get_tree"});
    QString focused;
    const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
      if (node.value("focused").toBool()) focused = node.value("name").toString();
      for (const char* list : {"nodes", "floating_nodes"}) {
        for (const auto& child : node.value(list).toArray()) walk(child.toObject());
      }
    };
    walk(QJsonDocument::fromJson(r.out.toUtf8()).object());
    return focused;
  }

#ifdef NITEGLAZ_TEST_POINTER
  // Moves the virtual pointer to x, y and clicks `button` ("left", "right").
  bool Click(int x, int y, const QString& button = QStringLiteral("left")) const {
    // The pointer's extent is the whole layout, of every output.
    int width = 0, height = 0;
    for (const View& output : Outputs()) {
      width = std::max(width, output.x + output.width);
      height = std::max(height, output.y + output.height);
    }
    return Tool(QStringLiteral(NITEGLAZ_TEST_POINTER),
                {QString::number(width), QString::number(height), QString::number(x),
                 QString::number(y), button})
               .code == 0;
  }
#endif

  // The screen, or a part of it.
  QImage Screenshot(int x, int y, int width, int height) const {
    const std::filesystem::path png = folder_ / "grim.png";
    std::filesystem::remove(png);
    const QString area = QStringLiteral("%1,%2 %3x%4").arg(x).arg(y).arg(width).arg(height);
    if (Tool("grim", {"-g", area, Path(png)}).code != 0) return QImage();
    return QImage(Path(png));
  }

  // The bar's strip along the bottom of the screen: below the workspace.
  int BarTop() const {
    const RunResult r = Sway({"-t", "get_workspaces"});
    const QJsonArray workspaces = QJsonDocument::fromJson(r.out.toUtf8()).array();
    if (workspaces.isEmpty()) return kScreenHeight;
    const QJsonObject rect = workspaces.first().toObject().value("rect").toObject();
    return rect.value("y").toInt() + rect.value("height").toInt();
  }

  // The middle of the tray icon drawn at the right end of the bar: the pixels
  // there that differ from the bar's own colour. nullopt while nothing is drawn.
  std::optional<std::pair<int, int>> TrayIconCentre() const {
    const int top = BarTop();
    const int height = kScreenHeight - top;
    if (height < 8) return std::nullopt;
    const int width = 120;  // the tray's end of the bar
    const QImage strip = Screenshot(kScreenWidth - width, top, width, height);
    if (strip.isNull()) return std::nullopt;
    const QRgb bar = strip.pixel(0, height / 2);
    int left = width, right = -1, upper = height, lower = -1;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (strip.pixel(x, y) == bar) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        upper = std::min(upper, y);
        lower = std::max(lower, y);
      }
    }
    if (right < 0 || right - left < 4 || lower - upper < 4) return std::nullopt;
    return std::make_pair(kScreenWidth - width + (left + right) / 2, top + (upper + lower) / 2);
  }

 private:
  static QString Path(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
  }

  QProcessEnvironment BaseEnvironment() const {
    QProcessEnvironment env = BaseToolEnvironment(folder_);
    env.insert("XDG_RUNTIME_DIR", Path(run_));
    if (!bus_address_.isEmpty()) env.insert("DBUS_SESSION_BUS_ADDRESS", bus_address_);
    return env;
  }

  void WriteConfig(bool with_bar) {
    config_ = folder_ / "sway.conf";
    std::string text = "output HEADLESS-1 resolution " + std::to_string(width_) + "x" +
                       std::to_string(height_) +
                       "\n"
                       "xwayland enable\n";
    if (with_bar) text += "bar {\n  tray_output *\n  position bottom\n}\n";
    WriteBytes(config_.string(), text);
  }

  // The compositor's control socket, once it is there.
  QString IpcSocket() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(run_, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("sway-ipc.", 0) == 0) return Path(entry.path());
    }
    return QString();
  }

  // The watcher's word on whether a host is registered; nullopt without a watcher.
  std::optional<bool> HostRegistered() const {
    const std::optional<QJsonValue> registered =
        Bus({"get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
             "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"});
    if (!registered) return std::nullopt;
    return registered->toBool();
  }

  // swaybar is the watcher and the host at once: both registered on the bus.
  bool WaitForHost() const {
    return WaitFor([&] { return HostRegistered().value_or(false); }, 20s, 200ms);
  }

  QStringList OutputNames() const {
    QStringList names;
    for (const View& output : Outputs()) names << output.name;
    return names;
  }

  std::filesystem::path folder_;
  int width_ = kScreenWidth, height_ = kScreenHeight;
  std::filesystem::path run_;
  std::filesystem::path config_;
  QString bus_address_;
  QString wayland_display_;
  QString x_display_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> sway_;
  std::unique_ptr<Child> notifications_;
};

}  // namespace e2e
