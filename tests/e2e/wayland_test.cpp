// SPDX-License-Identifier: GPL-3.0-or-later
// The real program in a headless Wayland session, started the way a session
// starts it: on XWayland by default, with swaybar as its StatusNotifierItem tray.
// The tray icon is clicked in swaybar with a virtual pointer, the notice is
// clicked the same way, and "Выход" is read from the menu the program exports
// over D-Bus and chosen there, as a tray host that draws menus itself does.

#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/files.h"
#include "core/forum_data.h"
#include "core/text.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "program_folder.h"
#include "support/desktop.h"
#include "support/fake_checker.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/wayland_session.h"

namespace {

using namespace e2e;

const QString kProgram = QStringLiteral("niteglaz");  // WM_CLASS of the program's X windows
const QString kMainTitle = QStringLiteral("нитеглаз");

// The notice: 260 × 148, its right edge 3 pixels inside the screen's, its top at
// rest 180 pixels above the screen's bottom.
constexpr int kNoticeWidth = 260, kNoticeHeight = 148;
constexpr int kNoticeLeft = WaylandSession::kScreenWidth - 263;
constexpr int kNoticeTop = WaylandSession::kScreenHeight - 180;

constexpr int32_t kPostId = 777, kForumId = 3, kReplies = 3;
const char kTitle[] = "Тема для проверки";

// Offsets of a posts.dat record's fields.
constexpr size_t kRecordPostId = 259, kRecordReplies = 263;

class WaylandRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const QStringList missing = WaylandSession::Missing();
    if (!missing.isEmpty()) {
      GTEST_SKIP() << "needs a headless Wayland session; not installed: "
                   << missing.join(", ").toStdString()
                   << " (Debian packages sway, xwayland, dbus-daemon, dbus-bin, systemd, grim)";
    }
    const QStringList needed = MissingTools({"xwininfo", "xdotool", "xdg-open"});
    ASSERT_TRUE(needed.isEmpty()) << "not installed: " << needed.join(", ").toStdString()
                                  << " (Debian packages x11-utils, xdotool, xdg-utils)";
    ASSERT_TRUE(WriteSetup(checker));
    ASSERT_TRUE(WriteBrowser(dir.path()));
    ForumData data;
    SPostInfo* record = NewPostInfo();
    record->post_id = kPostId;
    record->forum_id = kForumId;
    record->replies = kReplies;
    SetField(record->title, platform::Utf8ToCp1251(kTitle));
    record->last_request = platform::Now();
    data.post_list.push_back(record);
    ASSERT_EQ(SavePosts(data), kFileOk);
    checker.SetPost(kPostId, platform::Utf8ToCp1251(kTitle), std::to_string(kReplies));
  }

  std::string Diagnostics() const {
    std::string text = "\n--- compositor's windows:\n";
    for (const View& v : session.Views()) {
      text += v.name.toStdString() + " (" + v.shell.toStdString() + ") focused " +
              std::to_string(v.focused) + "\n";
    }
    text += "--- sway's output (last part):\n";
    const std::string log = session.Log();
    text += log.size() > 3000 ? log.substr(log.size() - 3000) : log;
    if (program) text += "\n--- program's output:\n" + program->Log();
    return text;
  }

  // Started as a session starts it: in the session's environment, as its user;
  // QT_QPA_PLATFORM only when `platform` is given.
  void StartProgram(const QString& platform = QString()) {
    QProcessEnvironment env = session.SessionEnvironment();
    UsePrivateDesktopFolders(env, dir.path());
    if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
    // Qt's Wayland and D-Bus libraries keep some objects to the end of the
    // process; only a full unwind names them for the leak suppressions.
    const QString asan = env.value("ASAN_OPTIONS");
    if (!asan.isEmpty()) env.insert("ASAN_OPTIONS", asan + ":fast_unwind_on_malloc=0");
    program = std::make_unique<Child>(QStringLiteral("unshare"),
                                      WaylandSession::AsUser(QStringLiteral(NITEGLAZ_BINARY), {}),
                                      env, dir / "niteglaz.log", dir.path());
  }

  // The main window, by its title with `unread` topics marked.
  std::optional<View> WaitForMainWindow(int unread = 0) {
    std::optional<View> main;
    WaitFor([&] { return (main = session.FindView(MainTitle(unread))).has_value(); }, 30s);
    return main;
  }

  // The program's StatusNotifierItem as the watcher lists it: "service/path".
  QString WaitForItem() {
    QString item;
    WaitFor(
        [&] {
          const QStringList items = session.RegisteredItems();
          if (!items.isEmpty()) item = items.first();
          return !item.isEmpty();
        },
        30s, 200ms);
    return item;
  }

  std::optional<std::pair<int, int>> WaitForTrayIcon() {
    std::optional<std::pair<int, int>> icon;
    WaitFor([&] { return (icon = session.TrayIconCentre()).has_value(); }, 20s, 200ms);
    return icon;
  }

  // The X windows of the program on the session's XWayland server.
  QProcessEnvironment XEnvironment() const {
    QProcessEnvironment env = session.SessionEnvironment();
    env.remove("WAYLAND_DISPLAY");
    return env;
  }

  std::optional<Window> Notice() const {
    const std::set<QString> visible = VisibleXWindows(XEnvironment(), kProgram);
    for (const Window& w : XTree(XEnvironment())) {
      if (w.parent.isEmpty() && visible.count(w.id) && w.width == kNoticeWidth &&
          w.height == kNoticeHeight) {
        return w;
      }
    }
    return std::nullopt;
  }

  // Closes the main window as its close button would: it only hides.
  void CloseMainWindow() {
    ASSERT_EQ(session.Sway({"[title=\"^" + kMainTitle + "$\"] kill"}).code, 0);
    ASSERT_TRUE(WaitFor([&] { return !session.FindView(kMainTitle).has_value(); }, 20s))
        << "closing did not hide the main window" << Diagnostics();
    EXPECT_TRUE(program->Running()) << "closing the window ended the program";
  }

  // A left click on the icon in swaybar brings the hidden window back.
  void RestoreThroughTheTray(int unread = 0) {
    const std::optional<std::pair<int, int>> icon = WaitForTrayIcon();
    ASSERT_TRUE(icon) << "no tray icon is drawn in swaybar" << Diagnostics();
    ASSERT_TRUE(session.Click(icon->first, icon->second));
    EXPECT_TRUE(WaitForMainWindow(unread).has_value())
        << "a click on the tray icon did not bring the window back" << Diagnostics();
  }

  // "Выход" as the exported menu's layout names it, chosen over D-Bus; the
  // program ends in order with `replies` saved.
  void ExitThroughTheExportedMenu(const QString& item, int32_t replies = kReplies) {
    ChooseExitInTheExportedMenu(item);
    if (HasFatalFailure()) return;
    ExpectOrderlyExit(replies);
  }
  void ChooseExitInTheExportedMenu(const QString& item) {
    const QString service = item.section('/', 0, 0);
    const std::optional<QJsonValue> menu = session.Bus(
        {"get-property", service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu"});
    ASSERT_TRUE(menu) << "the item has no Menu property" << Diagnostics();
    ASSERT_NE(menu->toString().toStdString(), "/NO_DBUSMENU") << "the menu is not exported";
    const std::optional<int> exit_id =
        session.MenuEntryId(service, menu->toString(), QStringLiteral("Выход"));
    ASSERT_TRUE(exit_id) << "no \"Выход\" in the exported menu's layout" << Diagnostics();
    ASSERT_EQ(session
                  .BusTool({"call", "--", service, menu->toString(), "com.canonical.dbusmenu",
                            "Event", "isvu", QString::number(*exit_id), "clicked", "i", "0", "0"})
                  .code,
              0);
  }

  // The path of the item's exported menu; empty if it exports none.
  QString MenuOf(const QString& item) const {
    return session.ExportedMenu(item.section('/', 0, 0)).value_or(QString());
  }

  // The title the main window has with `unread` topics marked.
  static QString MainTitle(int unread) {
    return unread ? QStringLiteral("%1 (%2)").arg(kMainTitle).arg(unread) : kMainTitle;
  }

  // Exit code 0, and posts.dat holds the post with the count it had at exit.
  void ExpectOrderlyExit(int32_t replies = kReplies) {
    const std::optional<int> code = program->WaitExit(30s);
    ASSERT_TRUE(code) << "the program did not end" << Diagnostics();
    EXPECT_EQ(*code, 0) << Diagnostics();
    const std::string bytes = ReadBytes((dir / "posts.dat").string());
    ASSERT_EQ(bytes.size(), kPostRecordSize);
    EXPECT_EQ(Int32At(bytes, kRecordPostId), kPostId);
    EXPECT_EQ(Int32At(bytes, kRecordReplies), replies);
  }

  TempCurrentDir dir;
  FakeChecker checker;
  WaylandSession session{dir.path()};
  std::unique_ptr<Child> program;  // ends before the session it runs in
};

TEST_F(WaylandRun, XWaylandByDefaultWithTheTrayNoticeAndExitOverDBus) {
  ASSERT_TRUE(session.Start(true)) << "no headless session with swaybar" << Diagnostics();
  StartProgram();

  const std::optional<View> main = WaitForMainWindow();
  ASSERT_TRUE(main) << "no window titled \"нитеглаз\"" << Diagnostics();
  EXPECT_EQ(main->shell.toStdString(), "xwayland")
      << "the program should run on XWayland by default";

  const QString item = WaitForItem();
  ASSERT_FALSE(item.isEmpty()) << "no item registered with the watcher" << Diagnostics();
  // Eight frames at 200 ms: five a second.
  EXPECT_GE(session.CountSignals("NewIcon", 2s), 5) << "the tray icon does not animate";

  // Hidden in the tray, the usual case: a new reply slides the notice into the
  // corner, and it takes no focus.
  CloseMainWindow();
  if (HasFatalFailure()) return;
  const QString focused = session.FocusedNode();
  const size_t views = session.Views().size();
  int32_t count = kReplies;
  std::string opened;
  for (int attempt = 0; attempt < 3 && opened.empty(); ++attempt) {
    count += 4;
    checker.SetCount(kPostId, std::to_string(count));
    std::optional<Window> notice;
    ASSERT_TRUE(WaitForNoticeAtRest([&] { return Notice(); }, kNoticeLeft, kNoticeTop, notice))
        << "no 260x148 notice appeared" << Diagnostics();
    if (!notice) continue;  // gone before it could be clicked
    EXPECT_EQ(notice->x, kNoticeLeft);
    EXPECT_EQ(notice->y, kNoticeTop);
    EXPECT_EQ(session.FocusedNode().toStdString(), focused.toStdString())
        << "the notice took the focus" << Diagnostics();
    EXPECT_EQ(session.Views().size(), views) << "the notice became a managed window";
    ASSERT_TRUE(session.Click(kNoticeLeft + kNoticeWidth / 2, kNoticeTop + kNoticeHeight / 2));
    EXPECT_TRUE(WaitFor([&] { return !Notice().has_value(); }, 10s))
        << "the notice stayed after the click" << Diagnostics();
    WaitFor([&] { return !(opened = ReadText(BrowserLog(dir.path()))).empty(); }, 20s);
  }
  EXPECT_EQ(opened, ForumUrl(checker) + "?act=ST&t=777&f=3&st=" + std::to_string(count) + "&s=\n")
      << "what the browser was asked to open" << Diagnostics();

  RestoreThroughTheTray();
  ExitThroughTheExportedMenu(item, count);
}

TEST_F(WaylandRun, ALateAndARestartedTrayHostGetTheIcon) {
  ASSERT_TRUE(session.Start(false)) << "no headless session" << Diagnostics();
  StartProgram();
  ASSERT_TRUE(WaitForMainWindow()) << "no window titled \"нитеглаз\"" << Diagnostics();
  QThread::msleep(3000);
  ASSERT_TRUE(session.RegisteredItems().isEmpty());

  ASSERT_TRUE(session.StartBar()) << "swaybar did not start" << Diagnostics();
  EXPECT_FALSE(WaitForItem().isEmpty()) << "the late host did not get the item" << Diagnostics();
  EXPECT_TRUE(WaitForTrayIcon()) << "no tray icon is drawn in the late swaybar" << Diagnostics();

  ASSERT_TRUE(session.StopBar()) << Diagnostics();
  ASSERT_TRUE(session.StartBar()) << Diagnostics();
  EXPECT_FALSE(WaitForItem().isEmpty()) << "the restarted host lost the item" << Diagnostics();
  EXPECT_TRUE(WaitForTrayIcon()) << "no tray icon in the restarted swaybar" << Diagnostics();

  ASSERT_EQ(::kill(static_cast<pid_t>(program->Pid()), SIGTERM), 0);
  ExpectOrderlyExit();
}

// The user asked for native Wayland: the compositor places the windows there,
// but the tray and the exit work all the same; with no notification server in
// the session, a notice still shows, in the notice window.
TEST_F(WaylandRun, NativeWaylandWhenTheUserAsksForIt) {
  ASSERT_TRUE(session.Start(true)) << "no headless session with swaybar" << Diagnostics();
  StartProgram(QStringLiteral("wayland"));
  const std::optional<View> main = WaitForMainWindow();
  ASSERT_TRUE(main) << "no window titled \"нитеглаз\"" << Diagnostics();
  EXPECT_EQ(main->shell.toStdString(), "xdg_shell");
  const QString item = WaitForItem();
  ASSERT_FALSE(item.isEmpty()) << "no item registered with the watcher" << Diagnostics();

  CloseMainWindow();
  if (HasFatalFailure()) return;
  checker.SetCount(kPostId, std::to_string(kReplies + 4));
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const View& v : session.Views()) {
          if (v.width == kNoticeWidth && v.height == kNoticeHeight) return true;
        }
        return false;
      },
      30s))
      << "no notice window without a notification server" << Diagnostics();
  RestoreThroughTheTray(1);
  if (HasFatalFailure()) return;
  ExitThroughTheExportedMenu(item, kReplies + 4);
}

// Natively on Wayland a notice goes to the desktop's notification server: it
// takes no focus and makes no window; its default action opens the topic and
// clears the mark as a click on the notice window does, a newer notice takes
// the place of an older one, and a dismissed one opens nothing.
TEST_F(WaylandRun, NativeWaylandNoticesGoThroughTheNotificationServer) {
  if (!MissingTools({"mako"}).isEmpty())
    GTEST_SKIP() << "needs mako (Debian package mako-notifier)";
  ASSERT_TRUE(session.Start(true)) << "no headless session with swaybar" << Diagnostics();
  ASSERT_TRUE(session.StartNotificationServer()) << "mako did not start" << Diagnostics();
  StartProgram(QStringLiteral("wayland"));
  ASSERT_TRUE(WaitForMainWindow()) << "no window titled \"нитеглаз\"" << Diagnostics();
  const QString item = WaitForItem();
  ASSERT_FALSE(item.isEmpty()) << "no item registered with the watcher" << Diagnostics();
  // The main window has the focus, and keeps it: its title then tells of the mark.
  ASSERT_TRUE(WaitFor([&] { return session.FocusedNode() == MainTitle(0); }, 10s)) << Diagnostics();
  const size_t views = session.Views().size();

  // The newest notification once it tells of `count` replies, the only one shown.
  const auto notification_of = [&](int32_t count) {
    const QString summary = QStringLiteral("В сообщении \"%1\" появился новый (%2) ответ.")
                                .arg(QString::fromUtf8(kTitle))
                                .arg(count);
    std::vector<QJsonObject> shown;
    WaitFor(
        [&] {
          shown = session.Notifications();
          return !shown.empty() && shown.front().value("summary").toString() == summary;
        },
        30s, 200ms);
    return shown;
  };
  int32_t count = kReplies;
  const std::string browser_log = BrowserLog(dir.path()).string();

  count += 4;
  checker.SetCount(kPostId, std::to_string(count));
  std::vector<QJsonObject> shown = notification_of(count);
  ASSERT_EQ(shown.size(), size_t{1})
      << "no notification of " << count << " replies" << Diagnostics();
  const QJsonObject first = shown.front();
  EXPECT_EQ(first.value("app-name").toString().toStdString(), "нитеглаз");
  EXPECT_EQ(first.value("body").toString().toStdString(),
            "Чтобы просмотреть сообщение - левый клик на этом окне. Правый клик закроет это окно.");
  EXPECT_TRUE(first.value("actions").toObject().contains("default"));
  EXPECT_EQ(session.FocusedNode().toStdString(), MainTitle(1).toStdString())
      << "the notice took the focus" << Diagnostics();
  EXPECT_EQ(session.Views().size(), views) << "the notice made a window" << Diagnostics();

  // A newer notice replaces the one shown; a dismissed one opens nothing.
  count += 4;
  checker.SetCount(kPostId, std::to_string(count));
  shown = notification_of(count);
  ASSERT_EQ(shown.size(), size_t{1})
      << "the newer notification did not replace the older one" << Diagnostics();
  ASSERT_TRUE(session.DismissNotification(shown.front().value("id").toInt()));
  ASSERT_TRUE(WaitFor([&] { return session.Notifications().empty(); }, 10s));
  QThread::msleep(1500);
  EXPECT_EQ(ReadText(browser_log), "") << "a dismissed notice opened the topic";
  EXPECT_TRUE(session.FindView(MainTitle(1))) << "a dismissed notice cleared the mark";

  // Its default action opens the topic at the newest reply and clears the mark.
  count += 4;
  checker.SetCount(kPostId, std::to_string(count));
  shown = notification_of(count);
  ASSERT_FALSE(shown.empty()) << "no notification of " << count << " replies" << Diagnostics();
  ASSERT_TRUE(session.InvokeNotification(shown.front().value("id").toInt(), "default"));
  std::string opened;
  WaitFor([&] { return !(opened = ReadText(browser_log)).empty(); }, 20s);
  EXPECT_EQ(opened, ForumUrl(checker) + "?act=ST&t=777&f=3&st=" + std::to_string(count) + "&s=\n")
      << "what the browser was asked to open" << Diagnostics();
  EXPECT_TRUE(WaitFor([&] { return session.FindView(MainTitle(0)).has_value(); }, 10s))
      << "opening the topic did not clear its mark" << Diagnostics();

  ExitThroughTheExportedMenu(item, count);
}

// A host that draws the exported menu itself tells the program only that the
// menu opens: that opening brings the window up, as a right click does on a
// host that passes the click on. Both ways a host may say it, in turn.
TEST_F(WaylandRun, AHostDrawingTheMenuBringsTheWindowUpWhenItOpens) {
  ASSERT_TRUE(session.Start(true)) << "no headless session with swaybar" << Diagnostics();
  StartProgram();
  ASSERT_TRUE(WaitForMainWindow()) << "no window titled \"нитеглаз\"" << Diagnostics();
  const QString item = WaitForItem();
  ASSERT_FALSE(item.isEmpty()) << "no item registered with the watcher" << Diagnostics();
  const QString service = item.section('/', 0, 0);
  const QString menu = MenuOf(item);
  ASSERT_FALSE(menu.isEmpty()) << "the menu is not exported" << Diagnostics();
  const auto dbusmenu = [&](const QStringList& call) {
    return session
               .BusTool(QStringList{"call", "--", service, menu, "com.canonical.dbusmenu"} + call)
               .code == 0;
  };
  const QStringList openings[] = {{"AboutToShow", "i", "0"},
                                  {"Event", "isvu", "0", "opened", "i", "0", "0"}};
  for (const QStringList& opening : openings) {
    SCOPED_TRACE(opening.first().toStdString());
    CloseMainWindow();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dbusmenu(opening)) << Diagnostics();
    EXPECT_TRUE(WaitForMainWindow())
        << "the menu's opening did not bring the window up" << Diagnostics();
    ASSERT_TRUE(dbusmenu({"Event", "isvu", "0", "closed", "i", "0", "0"}));
  }
  ExitThroughTheExportedMenu(item);
}

// With an output below the notice's, the slide shows only on its own output:
// XWayland's windows may cross onto the next output, the notice's part there
// is cut away.
TEST_F(WaylandRun, TheSlideShowsOnlyOnTheNoticesOwnOutput) {
  ASSERT_TRUE(session.Start(true)) << "no headless session with swaybar" << Diagnostics();
  ASSERT_TRUE(session.AddOutputBelow()) << Diagnostics();
  StartProgram();
  ASSERT_TRUE(WaitForMainWindow()) << "no window titled \"нитеглаз\"" << Diagnostics();
  CloseMainWindow();
  if (HasFatalFailure()) return;
  const auto notice_pixels = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == qRgb(252, 255, 185);
    }
    return count;
  };
  int on_lower = 0, on_own = 0, samples = 0;
  int32_t count = kReplies;
  // A notice every second, each sliding anew from below the edge.
  for (int notice = 0; notice < 4; ++notice) {
    checker.SetCount(kPostId, std::to_string(count += 4));
    for (const auto end = Clock::now() + 1200ms; Clock::now() < end; ++samples) {
      on_lower = std::max(
          on_lower, notice_pixels(session.Screenshot(kNoticeLeft, WaylandSession::kScreenHeight,
                                                     kNoticeWidth, kNoticeHeight)));
      on_own = std::max(on_own, notice_pixels(session.Screenshot(kNoticeLeft, kNoticeTop,
                                                                 kNoticeWidth, kNoticeHeight)));
    }
  }
  std::cout << samples << " samples of each output" << std::endl;
  EXPECT_GT(on_own, kNoticeWidth * kNoticeHeight / 2) << "no notice at rest" << Diagnostics();
  EXPECT_EQ(on_lower, 0) << "the slide showed on the output below" << Diagnostics();
}

// A posts.dat that start-up cannot read (one byte too many): the tray's hint,
// as the host reads it from the item, says so and names the copy kept of it;
// the file itself is left as it was.
TEST_F(WaylandRun, TheTrayHintSaysWhereAnUnreadListIsKept) {
  ASSERT_TRUE(session.Start(true)) << "no headless session with swaybar" << Diagnostics();
  const std::string damaged = ReadBytes((dir / "posts.dat").string()) + "x";
  WriteBytes((dir / "posts.dat").string(), damaged);
  StartProgram();
  const QString item = WaitForItem();
  ASSERT_FALSE(item.isEmpty()) << "no item registered with the watcher" << Diagnostics();
  const QString said =
      QStringLiteral("posts.dat не прочитан (неверный размер: %1 байт): ").arg(damaged.size()) +
      QStringLiteral("сохранён как posts.dat.bak-");
  QString hint;
  const bool shown = WaitFor(
      [&] {
        // ToolTip is (icon name, icon pixmaps, title, text).
        const std::optional<QJsonValue> tip =
            session.Bus({"get-property", item.section('/', 0, 0), "/StatusNotifierItem",
                         "org.kde.StatusNotifierItem", "ToolTip"});
        hint.clear();
        if (tip) {
          for (const auto& part : tip->toArray()) hint += part.toString() + "\n";
        }
        return hint.contains(said);
      },
      20s, 200ms);
  EXPECT_TRUE(shown) << "the hint: " << hint.toStdString() << Diagnostics();
  ChooseExitInTheExportedMenu(item);
  if (HasFatalFailure()) return;
  EXPECT_EQ(program->WaitExit(30s), 0) << Diagnostics();
  EXPECT_EQ(ReadBytes((dir / "posts.dat").string()), damaged);
}

}  // namespace

// The main window on a small output, and on the one of two outputs that the
// compositor opens it on, the primary one on the right. The compositor places
// and sizes the windows there (sway tiles them into its workspace): what is
// checked is that the window lies whole on one output, no larger than it, and
// that its buttons answer clicks; on XWayland and natively.
class WaylandScreens : public WaylandRun {
 protected:
  void OpensWholeOnOneOutput(bool two_outputs, const QString& platform) {
    session.SetOutputSize(1024, two_outputs ? 768 : 600);
    ASSERT_TRUE(session.Start(true)) << "no headless session with swaybar" << Diagnostics();
    if (two_outputs) {
      ASSERT_TRUE(session.AddOutput(1280, 768, 0, 0, 1280, 0)) << Diagnostics();
    }
    StartProgram(platform);
    ASSERT_TRUE(WaitForMainWindow()) << "no window titled \"нитеглаз\"" << Diagnostics();
    QThread::msleep(500);  // placed and sized by now
    const std::optional<View> main = session.FindView(kMainTitle);
    ASSERT_TRUE(main) << Diagnostics();
    std::optional<View> on;
    for (const View& output : session.Outputs()) {
      if (main->content_x >= output.x && main->content_y >= output.y &&
          main->content_x + main->content_width <= output.x + output.width &&
          main->content_y + main->content_height <= output.y + output.height) {
        on = output;
      }
    }
    std::cout << "window " << main->content_width << "x" << main->content_height << "+"
              << main->content_x << "+" << main->content_y << " on "
              << (on ? on->name.toStdString() : std::string("no output whole")) << std::endl;
    ASSERT_TRUE(on) << "the window is not whole on one output" << Diagnostics();

    // "Сохранить настройки" at its bottom right writes setup.dat anew.
    const std::string setup = (dir / "setup.dat").string();
    const auto written = std::filesystem::last_write_time(setup);
    QThread::msleep(20);
    const QPoint save = SaveSettingsButton(main->content_width, main->content_height);
    ASSERT_TRUE(session.Click(main->content_x + save.x(), main->content_y + save.y()));
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::last_write_time(setup) != written; }, 10s))
        << "the save button did not take the click" << Diagnostics();

    ASSERT_EQ(::kill(static_cast<pid_t>(program->Pid()), SIGTERM), 0);
    ExpectOrderlyExit();
  }
};

TEST_F(WaylandScreens, OnA1024x600OutputTheWindowIsWholeAndItsButtonsAnswer) {
  OpensWholeOnOneOutput(false, QString());
}

TEST_F(WaylandScreens, OnTwoOutputsTheWindowIsWholeOnOneAndItsButtonsAnswer) {
  OpensWholeOnOneOutput(true, QString());
}

TEST_F(WaylandScreens, NativelyOnTwoOutputsTheWindowIsWholeOnOneAndItsButtonsAnswer) {
  OpensWholeOnOneOutput(true, QStringLiteral("wayland"));
}
