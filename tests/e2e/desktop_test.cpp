// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a real X server under a real XEmbed tray: a post added
// with clicks and typing, a notice that appears when its count grows, a click
// on it that reaches the browser, and "Выход" from the tray menu.
//
// DesktopRun.ASlowAddLeavesTheDesktopLive: while the add command waits on a
// slow checker, the tray icon animates and an uncovered part of the window is
// repainted; SIGTERM then ends the program at once with its list saved.
//
// DesktopRun.TheTrayIconShowsItsPicturesOverThePanel: every frame seen in the
// tray is one of the program's eight pictures over the panel's background.
//
// DesktopRun.Screenshots walks the same path with three watched posts and takes
// the README's pictures into the folder that NITEGLAZ_SCREENSHOTS names
// (tests/e2e/screenshots.sh); without it, it is skipped. ctest runs only the first.

#include "support/desktop.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pictures.h"
#include "core/files.h"
#include "core/forum_data.h"
#include "core/setup_info.h"
#include "core/text.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "program_folder.h"
#include "support/fake_checker.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace {

using namespace e2e;

const QString kProgram = QStringLiteral("niteglaz");  // WM_CLASS of every window of the program
const QString kMainTitle = QStringLiteral("нитеглаз");
const QString kDialogTitle = QStringLiteral("Введите ид поста");

// The notice: 260 × 148, its right edge 3 pixels inside the screen's, its top at
// rest 180 pixels above the screen's bottom.
constexpr int kNoticeWidth = 260, kNoticeHeight = 148;
constexpr int kNoticeLeft = Desktop::kScreenWidth - 263;
constexpr int kNoticeTop = Desktop::kScreenHeight - 180;

std::string Cp1251(const char* utf8) {
  return platform::Utf8ToCp1251(utf8);
}

struct Post {
  int32_t post_id;
  const char* title;  // UTF-8
  int32_t forum_id;
  int32_t replies;
  const char* session;
};

class DesktopRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const QStringList missing = MissingTools({"Xvfb", "trayer", "xdotool"});
    if (!missing.isEmpty()) {
      GTEST_SKIP() << "needs a private X server, a tray host and xdotool; not installed: "
                   << missing.join(", ").toStdString()
                   << " (Debian packages xvfb, trayer, xdotool)";
    }
    const QStringList needed = MissingTools({"xdpyinfo", "xwininfo", "xrandr", "xdg-open"});
    ASSERT_TRUE(needed.isEmpty()) << "not installed: " << needed.join(", ").toStdString()
                                  << " (Debian packages x11-utils, x11-xserver-utils, xdg-utils)";
    ASSERT_TRUE(desktop.StartServer()) << "no Xvfb could be started on :80 to :89";
    if (tray_in_setup) {
      ASSERT_TRUE(desktop.StartTray()) << "trayer's panel did not appear\n" << desktop.TreeText();
    }
  }

  std::string Diagnostics() const {
    std::string text = "\n--- windows:\n" + desktop.TreeText();
    if (program) text += "\n--- program's output:\n" + program->Log();
    return text;
  }

  std::string ForumUrl() const { return e2e::ForumUrl(checker); }

  // setup.dat with the loopback checker, a poll every second and a forum address.
  void WriteSetup() { ASSERT_TRUE(e2e::WriteSetup(checker)); }

  // posts.dat with these posts, and the checker answering their present counts.
  void WritePosts(const std::vector<Post>& posts) {
    ForumData data;
    platform::DateTime when = platform::Now() - 0.05;
    for (const Post& p : posts) {
      SPostInfo* record = NewPostInfo();
      record->post_id = p.post_id;
      record->forum_id = p.forum_id;
      record->replies = p.replies;
      SetField(record->title, Cp1251(p.title));
      SetField(record->session, p.session);
      record->last_request = when;
      when += 0.013;
      data.post_list.push_back(record);
      checker.SetPost(p.post_id, Cp1251(p.title), std::to_string(p.replies));
    }
    ASSERT_EQ(SavePosts(data), kFileOk);
  }

  void WriteBrowser() { ASSERT_TRUE(e2e::WriteBrowser(dir.path())); }

  void StartProgram() {
    program = std::make_unique<Child>(QStringLiteral(NITEGLAZ_BINARY), QStringList{},
                                      XProgramEnvironment(desktop.ToolEnvironment(), dir.path()),
                                      dir / "niteglaz.log", dir.path());
  }

  // The program started on `posts`, with the loopback checker and the stand-in
  // browser; its main window once it shows.
  std::optional<Window> StartWatching(const std::vector<Post>& posts) {
    WriteSetup();
    WritePosts(posts);
    WriteBrowser();
    StartProgram();
    return FindMainWindow();
  }

  // The main window, found by its title as a user's tool would find it.
  std::optional<Window> FindMainWindow() {
    const RunResult found = desktop.Tool(
        "xdotool", {"search", "--sync", "--onlyvisible", "--name", "^" + kMainTitle + "$"}, 30s);
    for (const QString& decimal : found.out.split('\n', Qt::SkipEmptyParts)) {
      const QString id = QStringLiteral("0x%1").arg(decimal.trimmed().toULongLong(), 0, 16);
      for (const Window& w : desktop.Tree()) {
        if (w.id == id && w.parent.isEmpty() && w.instance == kProgram) return w;
      }
    }
    return std::nullopt;
  }

  std::optional<Window> VisibleWindow(const std::function<bool(const Window&)>& match) const {
    for (const Window& w : desktop.VisibleTopLevels(kProgram)) {
      if (match(w)) return w;
    }
    return std::nullopt;
  }

  std::optional<Window> Dialog() const {
    return VisibleWindow([](const Window& w) { return w.name.startsWith(kDialogTitle); });
  }

  std::optional<Window> Notice() const {
    return VisibleWindow(
        [](const Window& w) { return w.width == kNoticeWidth && w.height == kNoticeHeight; });
  }

  // Presses "Новый пост...", types the number (and the session), takes the first
  // forum of the list with the Down key and confirms with Enter.
  void AddPostByHand(const Window& main, const QString& number, const QString& session) {
    const QPoint button = NewPostButton(main.width, main.height);
    ASSERT_TRUE(desktop.Click(main.x + button.x(), main.y + button.y()));
    std::optional<Window> dialog;
    ASSERT_TRUE(WaitFor([&] { return (dialog = Dialog()).has_value(); }, 20s))
        << "the post dialog did not open" << Diagnostics();
    ASSERT_TRUE(WaitFor([&] { return desktop.Focus() == dialog->id; }, 20s))
        << "the post dialog has no keyboard focus; focus is on " << desktop.Focus().toStdString()
        << Diagnostics();

    // The Ok button has the focus first; one Tab reaches the number box.
    QStringList keys{"Tab"};
    for (QChar digit : number) keys << QString(digit);
    keys << "Tab"
         << "Down";
    if (!session.isEmpty()) {
      keys << "Tab";
      for (QChar c : session) keys << QString(c);
    }
    keys << "Return";
    ASSERT_TRUE(desktop.Keys(keys));
    ASSERT_TRUE(WaitFor([&] { return !Dialog().has_value(); }, 20s))
        << "Enter did not close the dialog" << Diagnostics();
  }

  // Right-clicks the icon in trayer's panel: the main window comes up and the
  // menu opens.
  void OpenTrayMenu(const Window& main, std::optional<Window>& menu) {
    std::optional<Window> icon;
    ASSERT_TRUE(WaitFor([&] { return (icon = desktop.TrayIconOf(kProgram)).has_value(); }, 30s))
        << "the tray icon is not in trayer's panel" << Diagnostics();
    ASSERT_TRUE(desktop.Click(icon->x + icon->width / 2, icon->y + icon->height / 2, 3));
    ASSERT_TRUE(WaitFor(
        [&] {
          // Qt marks its menus as normal windows; a small one that was not there
          // before is the menu (the icon's tooltip cannot come up while a menu
          // holds the pointer).
          return (menu = VisibleWindow([&](const Window& w) {
                    return w.id != main.id && w.height < 100 && w.width > 10 && w.height > 10;
                  }))
              .has_value();
        },
        20s))
        << "no menu after a right click on the tray icon" << Diagnostics();
    EXPECT_TRUE(desktop.VisibleOf(kProgram).count(main.id)) << "the main window is not shown";
  }

  // "Выход" from the tray menu: right-click the icon in trayer's panel, then the
  // item; the program ends with code 0.
  void ExitThroughTheTrayMenu(const Window& main) {
    std::optional<Window> menu;
    OpenTrayMenu(main, menu);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(desktop.Click(menu->x + menu->width / 2, menu->y + menu->height / 2));
    const std::optional<int> code = program->WaitExit(30s);
    ASSERT_TRUE(code) << "the program did not end after \"Выход\"" << Diagnostics();
    EXPECT_EQ(*code, 0) << Diagnostics();
  }

  // The whole path; with `shots`, the README's pictures are taken on the way.
  void Scenario(const std::optional<std::filesystem::path>& shots) {
    const std::vector<Post> seeded =
        shots ? std::vector<Post>{{48213, "Как собрать ядро из исходников", 16, 41, ""},
                                  {50977, "Сравнение SSD для домашнего сервера", 14, 9, "a1b2c3d4"}}
              : std::vector<Post>{};
    const Post added{777, shots ? "Помогите выбрать роутер для дачи" : "Тема для проверки", 3, 3,
                     shots ? "e5f6a7b8" : ""};
    const size_t records = seeded.size() + 1;

    WriteSetup();
    if (!seeded.empty()) WritePosts(seeded);
    WriteBrowser();
    checker.SetPost(added.post_id, Cp1251(added.title), std::to_string(added.replies));
    StartProgram();

    const std::optional<Window> main = FindMainWindow();
    ASSERT_TRUE(main) << "no window titled \"нитеглаз\"" << Diagnostics();

    AddPostByHand(*main, QString::number(added.post_id), QString::fromUtf8(added.session));
    if (HasFatalFailure()) return;
    const std::string posts = (dir / "posts.dat").string();
    ASSERT_TRUE(WaitFor([&] { return ReadBytes(posts).size() == records * kPostRecordSize; }, 20s))
        << "the post was not added: posts.dat has " << ReadBytes(posts).size() << " bytes"
        << Diagnostics();

    if (shots) {
      // The row is in the file a moment before it is painted.
      QThread::msleep(1500);
      ASSERT_TRUE(desktop.Screenshot(*shots / "main-window.png",
                                     Rect{main->x, main->y, main->width, main->height}));
      const std::optional<Window> panel = desktop.TrayPanel();
      ASSERT_TRUE(panel);
      // The panel and a little of the screen beside it, three times enlarged.
      const int left = panel->x - 24;
      const int top = panel->y - 8;
      ASSERT_TRUE(desktop.Screenshot(
          *shots / "tray.png",
          Rect{left, top, Desktop::kScreenWidth - left, Desktop::kScreenHeight - top}, 300));
    }

    // A new reply: the notice rises into the corner; a left click opens the topic.
    // Should a slow machine let the notice expire before the click lands, the
    // count grows once more and the new notice is clicked.
    const std::string browser_log = BrowserLog(dir.path()).string();
    std::string opened;
    int32_t count = added.replies;
    for (int attempt = 0; attempt < 3 && opened.empty(); ++attempt) {
      count += 4;
      checker.SetCount(added.post_id, std::to_string(count));
      std::optional<Window> notice;
      ASSERT_TRUE(WaitForNoticeAtRest([&] { return Notice(); }, kNoticeLeft, kNoticeTop, notice))
          << "no 260x148 notice appeared" << Diagnostics();
      if (!notice) continue;  // gone before it could be clicked
      // Against the size the server reports, not the one it was asked for.
      const auto screen = desktop.ScreenSize();
      ASSERT_TRUE(screen);
      EXPECT_EQ(notice->x, screen->first - 263) << "screen width " << screen->first;
      EXPECT_EQ(notice->y, screen->second - 180) << "screen height " << screen->second;
      if (shots && attempt == 0) {
        // From the notice's corner to the screen's: the gaps and the tray below it.
        ASSERT_TRUE(
            desktop.Screenshot(*shots / "notice-new-reply.png",
                               Rect{kNoticeLeft, kNoticeTop, Desktop::kScreenWidth - kNoticeLeft,
                                    Desktop::kScreenHeight - kNoticeTop}));
      }
      ASSERT_TRUE(desktop.Click(notice->x + notice->width / 2, notice->y + notice->height / 2));
      EXPECT_TRUE(WaitFor([&] { return !Notice().has_value(); }, 10s))
          << "the notice stayed after the click" << Diagnostics();
      WaitFor([&] { return !(opened = ReadText(browser_log)).empty(); }, 20s);
    }
    std::string expected =
        ForumUrl() + "?act=ST&t=777&f=3&st=" + std::to_string(count) + "&s=" + added.session;
    EXPECT_EQ(opened, expected + "\n") << "what the browser was asked to open" << Diagnostics();

    ExitThroughTheTrayMenu(*main);
    if (HasFatalFailure()) return;

    // The file holds the post with the count it had at exit.
    const std::string bytes = ReadBytes(posts);
    ASSERT_EQ(bytes.size(), records * kPostRecordSize);
    const std::string record = bytes.substr((records - 1) * kPostRecordSize, kPostRecordSize);
    EXPECT_EQ(std::string(record.c_str()), Cp1251(added.title));
    EXPECT_EQ(Int32At(record, 255), 3) << "forum of the first item of the list";
    EXPECT_EQ(Int32At(record, 259), added.post_id);
    EXPECT_EQ(Int32At(record, 263), count);
    EXPECT_EQ(std::string(record.c_str() + 267), added.session);
  }

  // Frame changes of the tray icon seen in `span`, read off the screen.
  int TrayFrameChanges(const XScreen& screen, const Window& icon,
                       std::chrono::milliseconds span) const {
    const Rect area{icon.x, icon.y, icon.width, icon.height};
    std::vector<uint32_t> last = screen.Pixels(area);
    int changes = 0;
    for (const auto end = Clock::now() + span; Clock::now() < end;) {
      QThread::msleep(20);
      std::vector<uint32_t> now = screen.Pixels(area);
      if (now != last) ++changes;
      last = std::move(now);
    }
    return changes;
  }

  // Covers `area` of the window with a plain window and takes it away again;
  // true if the program has painted the uncovered part again within `limit`.
  bool RepaintsWhenUncovered(XScreen& screen, const Rect& area, std::chrono::milliseconds limit) {
    const std::vector<uint32_t> before = screen.Pixels(area);
    screen.Cover(area, 0xFF00FF);
    QThread::msleep(200);
    EXPECT_EQ(screen.Pixels(area), std::vector<uint32_t>(before.size(), 0xFF00FF))
        << "the cover did not show";
    screen.Uncover();
    return WaitFor([&] { return screen.Pixels(area) == before; }, limit, 20ms);
  }

  explicit DesktopRun(int monitors = 1) : desktop(dir.path(), monitors) {}

  TempCurrentDir dir;
  FakeChecker checker;
  Desktop desktop;
  std::unique_ptr<Child> program;  // ends before the desktop it runs on
  bool tray_in_setup = true;
};

// Two monitors, one above the other; the upper one is the primary.
class TwoMonitorRun : public DesktopRun {
 protected:
  TwoMonitorRun() : DesktopRun(2) {}
};

// The notice's pale yellow.
constexpr uint32_t kNoticeColour = 0xFCFFB9;

// How many pixels of `r` show the notice's colour.
size_t NoticePixels(const XScreen& screen, const Rect& r) {
  const std::vector<uint32_t> pixels = screen.Pixels(r);
  return static_cast<size_t>(std::count(pixels.begin(), pixels.end(), kNoticeColour));
}

// The tray host comes after the program, as on a desktop whose panel starts late.
class LateTrayRun : public DesktopRun {
 protected:
  LateTrayRun() { tray_in_setup = false; }
};

}  // namespace

TEST_F(DesktopRun, AddNoticeBrowserAndExitThroughTheTray) {
  Scenario(std::nullopt);
}

TEST_F(DesktopRun, ASlowAddLeavesTheDesktopLiveAndSigtermEndsItAtOnce) {
  WriteSetup();
  WritePosts({{48213, "Как собрать ядро из исходников", 16, 41, ""},
              {50977, "Сравнение SSD для домашнего сервера", 14, 9, "a1b2c3d4"}});
  const std::string posts = (dir / "posts.dat").string();
  const std::string saved = ReadBytes(posts);
  WriteBrowser();
  StartProgram();
  const std::optional<Window> main = FindMainWindow();
  ASSERT_TRUE(main) << "no window titled \"нитеглаз\"" << Diagnostics();
  XScreen screen(desktop.display());
  ASSERT_TRUE(screen.ok());
  std::optional<Window> icon;
  ASSERT_TRUE(WaitFor([&] { return (icon = desktop.TrayIconOf(kProgram)).has_value(); }, 30s))
      << "the tray icon is not in trayer's panel" << Diagnostics();
  // A part of the table that nothing changes while the add waits.
  const Rect table_part{main->x + 20, main->y + 30, 300, 120};

  // The way of looking sees a frozen program: stopped, it repaints nothing.
  ::kill(static_cast<pid_t>(program->Pid()), SIGSTOP);
  EXPECT_FALSE(RepaintsWhenUncovered(screen, table_part, 700ms))
      << "the X server repaints by itself";
  ::kill(static_cast<pid_t>(program->Pid()), SIGCONT);
  ASSERT_TRUE(WaitFor([&] { return screen.Pixels(table_part)[0] != 0xFF00FF; }, 10s));
  const int idle_changes = TrayFrameChanges(screen, *icon, 2500ms);

  // The title is never answered: the add waits as long as the test lets it.
  checker.HoldEvery(FakeChecker::kTitle);
  checker.SetPost(777, Cp1251("Тема для проверки"), "3");
  AddPostByHand(*main, "777", QString());
  if (HasFatalFailure()) return;
  const auto asked = [&] {
    for (const std::string& target : checker.Targets()) {
      if (target.ends_with("post_id=777&name")) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitFor(asked, 20s)) << "no title query" << Diagnostics();

  // Five frames a second when idle; a blocked main thread shows none.
  const int waiting_changes = TrayFrameChanges(screen, *icon, 2500ms);
  std::cout << "tray frame changes in 2.5 s: idle " << idle_changes << ", while the add waits "
            << waiting_changes << std::endl;
  EXPECT_GE(waiting_changes, 4) << "the tray icon stood still while the add waited";
  EXPECT_TRUE(RepaintsWhenUncovered(screen, table_part, 3s))
      << "the window did not repaint while the add waited" << Diagnostics();

  const auto signalled = Clock::now();
  ::kill(static_cast<pid_t>(program->Pid()), SIGTERM);
  const std::optional<int> code = program->WaitExit(20s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
  std::cout << "SIGTERM during the add to the end of the program: " << took.count() << " ms"
            << std::endl;
  ASSERT_TRUE(code) << "the program did not end after SIGTERM" << Diagnostics();
  EXPECT_EQ(*code, 0);
  EXPECT_LT(took, 3s) << "the exit waited for the checker";
  EXPECT_EQ(ReadBytes(posts), saved) << "the list, saved without the abandoned post";
}

// The program's tray pictures as the toolkit paints an icon into a window of
// `width` × `height`, over a background of `rgb`: 0xRRGGBB, row by row.
std::vector<std::vector<uint32_t>> TrayPicturesOver(uint32_t rgb, int width, int height) {
  // The pictures are drawn by the toolkit, which needs its application object.
  static int argc = 1;
  static char name[] = "desktop_tests";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
  std::vector<std::vector<uint32_t>> pictures;
  for (int i = 0; i < kTrayFrames; ++i) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(rgb));
    QPainter painter(&image);
    TrayFrame(i).paint(&painter, QRect(0, 0, width, height));
    painter.end();
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) pixels.push_back(image.pixel(x, y) & 0xFFFFFF);
    }
    pictures.push_back(std::move(pixels));
  }
  return pictures;
}

// The same picture, but for the last bit of rounding in a channel.
bool SamePicture(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      const int da = static_cast<int>((a[i] >> shift) & 0xFF);
      const int db = static_cast<int>((b[i] >> shift) & 0xFF);
      if (std::abs(da - db) > 1) return false;
    }
  }
  return true;
}

TEST_F(DesktopRun, TheTrayIconShowsItsPicturesOverThePanel) {
  WriteSetup();
  WriteBrowser();
  StartProgram();
  ASSERT_TRUE(FindMainWindow()) << "no window titled \"нитеглаз\"" << Diagnostics();
  std::optional<Window> icon;
  ASSERT_TRUE(WaitFor([&] { return (icon = desktop.TrayIconOf(kProgram)).has_value(); }, 30s))
      << "the tray icon is not in trayer's panel" << Diagnostics();
  const std::optional<Window> panel = desktop.TrayPanel();
  ASSERT_TRUE(panel);
  ASSERT_GT(icon->x, panel->x) << "no panel around the icon to take its background from";
  XScreen screen(desktop.display());
  ASSERT_TRUE(screen.ok());
  const uint32_t background = screen.Pixels({icon->x - 1, icon->y, 1, 1}).at(0);
  const auto pictures = TrayPicturesOver(background, icon->width, icon->height);

  // Some pictures of the loop are alike (the pupil passes the middle twice), so
  // what is seen is a set of pictures, not their order.
  std::vector<bool> seen(pictures.size(), false);
  int samples = 0, unknown = 0;
  for (const auto end = Clock::now() + 2500ms; Clock::now() < end; ++samples) {
    const std::vector<uint32_t> now = screen.Pixels({icon->x, icon->y, icon->width, icon->height});
    const auto match = std::find_if(pictures.begin(), pictures.end(),
                                    [&](const auto& picture) { return SamePicture(now, picture); });
    if (match == pictures.end()) {
      ++unknown;
    } else {
      seen[static_cast<size_t>(match - pictures.begin())] = true;
    }
    QThread::msleep(30);
  }
  const auto distinct = std::count(seen.begin(), seen.end(), true);
  std::cout << samples << " samples of the tray icon, " << distinct << " pictures seen, " << unknown
            << " unknown" << std::endl;
  EXPECT_EQ(unknown, 0) << "the tray showed something other than the pictures" << Diagnostics();
  EXPECT_GE(distinct, 4) << "the tray icon does not step through its pictures";
  ExitThroughTheTrayMenu(*FindMainWindow());
}

TEST_F(LateTrayRun, TheIconDocksInATrayStartedAfterTheProgram) {
  WriteSetup();
  WriteBrowser();
  StartProgram();
  const std::optional<Window> main = FindMainWindow();
  ASSERT_TRUE(main) << "no window titled \"нитеглаз\"" << Diagnostics();
  QThread::msleep(2000);
  ASSERT_TRUE(desktop.StartTray()) << "trayer's panel did not appear\n" << desktop.TreeText();
  ExitThroughTheTrayMenu(*main);
}

TEST_F(DesktopRun, Screenshots) {
  const char* folder = std::getenv("NITEGLAZ_SCREENSHOTS");
  if (!folder || !*folder) {
    GTEST_SKIP() << "set NITEGLAZ_SCREENSHOTS to a folder to take them";
  }
  ASSERT_FALSE(MissingTools({"import", "convert"}).size()) << "needs imagemagick for the pictures";
  // The test runs in a folder of its own: a relative name would land there.
  ASSERT_TRUE(std::filesystem::path(folder).is_absolute()) << "NITEGLAZ_SCREENSHOTS: " << folder;
  std::filesystem::create_directories(folder);
  Scenario(std::filesystem::path(folder));
}

// A notice that comes while the tray menu is open never covers it: the menu
// holds the pointer, so a click on a notice above it would choose the item
// under the notice ("Выход"). Once the menu is closed by a click beside it the
// notice shows, and a click on it opens the topic.
TEST_F(DesktopRun, ANoticeNeverCoversTheOpenTrayMenu) {
  const std::optional<Window> main = StartWatching({{777, "Тема для проверки", 3, 3, ""}});
  ASSERT_TRUE(main) << "no window titled \"нитеглаз\"" << Diagnostics();
  XScreen screen(desktop.display());
  ASSERT_TRUE(screen.ok());
  std::optional<Window> menu;
  OpenTrayMenu(*main, menu);
  if (HasFatalFailure()) return;
  const Rect menu_area{menu->x, menu->y, menu->width, menu->height};
  // The tray is in the corner the notice slides into: it passes over the menu.
  ASSERT_GT(menu->y + menu->height, kNoticeTop) << Diagnostics();
  ASSERT_GT(menu->x + menu->width, kNoticeLeft) << Diagnostics();

  checker.SetCount(777, "7");
  const std::string posts = (dir / "posts.dat").string();
  ASSERT_TRUE(WaitFor([&] { return Int32At(ReadBytes(posts), 263) == 7; }, 20s))
      << "the new count was not saved" << Diagnostics();
  // The whole slide and more: no pixel of the menu turns into the notice.
  size_t covered = 0;
  for (const auto end = Clock::now() + 1500ms; Clock::now() < end;) {
    covered = std::max(covered, NoticePixels(screen, menu_area));
    QThread::msleep(10);
  }
  EXPECT_EQ(covered, size_t{0}) << "the notice covered the open menu" << Diagnostics();

  // Beside the menu, where the notice would rest: the menu closes, nothing is chosen.
  ASSERT_TRUE(desktop.Click(kNoticeLeft + kNoticeWidth / 2, kNoticeTop + 40));
  ASSERT_TRUE(WaitFor([&] { return !desktop.VisibleOf(kProgram).count(menu->id); }, 10s))
      << "the menu stayed open" << Diagnostics();
  QThread::msleep(500);
  ASSERT_TRUE(program->Running()) << "a click beside the menu ended the program" << Diagnostics();

  std::optional<Window> notice;
  ASSERT_TRUE(WaitForNoticeAtRest([&] { return Notice(); }, kNoticeLeft, kNoticeTop, notice))
      << "the notice did not come once the menu closed" << Diagnostics();
  ASSERT_TRUE(notice) << "the notice was gone before it rested" << Diagnostics();
  ASSERT_TRUE(desktop.Click(notice->x + notice->width / 2, notice->y + notice->height / 2));
  std::string opened;
  WaitFor([&] { return !(opened = ReadText(BrowserLog(dir.path()))).empty(); }, 20s);
  EXPECT_EQ(opened, ForumUrl() + "?act=ST&t=777&f=3&st=7&s=\n") << Diagnostics();
  ExitThroughTheTrayMenu(*main);
}

// With a monitor below the primary, the notice slides up from the primary's
// bottom edge: none of it shows on the monitor below, at any step of the slide.
TEST_F(TwoMonitorRun, TheSlideShowsOnlyOnTheNoticesOwnScreen) {
  ASSERT_TRUE(StartWatching({{777, "Тема для проверки", 3, 3, ""}}))
      << "no window titled \"нитеглаз\"" << Diagnostics();
  XScreen screen(desktop.display());
  ASSERT_TRUE(screen.ok());
  // The strip of the lower monitor under the notice's corner, and the notice at rest.
  const Rect below{kNoticeLeft, Desktop::kScreenHeight, kNoticeWidth, kNoticeHeight};
  const Rect resting{kNoticeLeft, kNoticeTop, kNoticeWidth, kNoticeHeight};
  size_t on_lower = 0, on_primary = 0;
  int32_t count = 3;
  // A notice every second, each sliding anew from below the edge.
  for (int notice = 0; notice < 4; ++notice) {
    checker.SetCount(777, std::to_string(count += 4));
    for (const auto end = Clock::now() + 1200ms; Clock::now() < end;) {
      on_lower = std::max(on_lower, NoticePixels(screen, below));
      on_primary = std::max(on_primary, NoticePixels(screen, resting));
      QThread::msleep(5);
    }
  }
  EXPECT_GT(on_primary, size_t{kNoticeWidth * kNoticeHeight / 2})
      << "no notice on the primary monitor" << Diagnostics();
  EXPECT_EQ(on_lower, size_t{0}) << "the slide showed on the monitor below" << Diagnostics();
}
