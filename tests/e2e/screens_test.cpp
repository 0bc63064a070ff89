// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the screens users have, under a real window manager
// (openbox: frames, and a work area less the tray panel's strip) with trayer:
// a small netbook screen, the common laptop one, and two monitors with the
// primary one on the right. The window opens on the primary monitor, its frame
// within the area for windows, no smaller than the area makes it, and its
// buttons answer clicks.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program_folder.h"
#include "support/desktop.h"
#include "support/fake_checker.h"
#include "support/temp_dir.h"

namespace {

using namespace e2e;

const QString kMainTitle = QStringLiteral("нитеглаз");
const QString kDialogTitle = QStringLiteral("Введите ид поста");
constexpr int kFormHeight = 630;  // and kFormWidth wide

struct Layout {
  const char* name;
  int width, height;           // the X screen
  std::vector<Rect> monitors;  // the primary first; none: the screen is one monitor
};

const Layout kLayouts[] = {
    {"netbook_1024x600", 1024, 600, {}},
    {"laptop_1366x768", 1366, 768, {}},
    {"primary_right_of_another", 2304, 768, {{1280, 0, 1024, 768}, {0, 0, 1280, 768}}},
};

void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}

// `inner` wholly inside `outer`.
bool Inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

std::string Text(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
         "+" + std::to_string(r.y);
}

ino_t Inode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ScreenFit : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    const QStringList missing =
        MissingTools({"Xvfb", "trayer", "xdotool", "openbox", "xrandr", "xprop", "xwininfo"});
    if (!missing.isEmpty()) {
      GTEST_SKIP() << "needs a private X server, a window manager, a tray host and the X tools; "
                      "not installed: "
                   << missing.join(", ").toStdString()
                   << " (Debian packages xvfb, openbox, trayer, xdotool, x11-xserver-utils, "
                      "x11-utils)";
    }
    desktop = std::make_unique<Desktop>(dir.path(), GetParam().width, GetParam().height,
                                        GetParam().monitors);
    ASSERT_TRUE(desktop->StartServer()) << "no Xvfb could be started on :80 to :89";
    ASSERT_TRUE(desktop->StartWindowManager()) << ReadText((dir / "openbox.log").string());
    ASSERT_TRUE(desktop->StartTray(true)) << "trayer's panel did not appear";
    ASSERT_TRUE(WriteSetup(checker));
  }

  void TearDown() override {
    program.reset();
    desktop.reset();
  }

  std::string Diagnostics() const {
    std::string text = "\n--- windows:\n" + desktop->TreeText();
    if (program) text += "\n--- program's output:\n" + program->Log();
    return text;
  }

  void StartProgram() {
    program = std::make_unique<Child>(QStringLiteral(NITEGLAZ_BINARY), QStringList{},
                                      XProgramEnvironment(desktop->ToolEnvironment(), dir.path()),
                                      dir / "niteglaz.log", dir.path());
  }

  // The program's top-level window titled `title` and the window manager's
  // frame around it (the root's child that holds it).
  struct Framed {
    Window client;
    Rect frame;
  };
  std::optional<Framed> Find(const QString& title) const {
    const std::vector<Window> tree = desktop->Tree();
    for (const Window& w : tree) {
      if (w.name != title || w.instance != "niteglaz") continue;
      if (!desktop->VisibleOf("niteglaz").count(w.id)) continue;
      const QString top = w.ancestors.isEmpty() ? w.id : w.ancestors.last();
      for (const Window& f : tree) {
        if (f.id == top) return Framed{w, Rect{f.x, f.y, f.width, f.height}};
      }
    }
    return std::nullopt;
  }

  // The area for windows of the primary monitor: the whole monitor where there
  // are several (the toolkit does not split the work area among them), else
  // the screen less the tray panel's strip.
  Rect PrimaryArea() const {
    if (!GetParam().monitors.empty()) return GetParam().monitors.front();
    return Rect{0, 0, GetParam().width, GetParam().height - Desktop::kTrayHeight};
  }

  TempCurrentDir dir;
  FakeChecker checker;
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<Child> program;
};

}  // namespace

TEST_P(ScreenFit, TheWindowOpensOnThePrimaryScreenWholeAndItsButtonsAnswer) {
  StartProgram();
  std::optional<Framed> main;
  // The frame comes, then the window is fitted with it: wait until it stands still.
  ASSERT_TRUE(WaitFor([&] { return (main = Find(kMainTitle)).has_value(); }, 30s))
      << "no window titled \"нитеглаз\"" << Diagnostics();
  std::string last;
  WaitFor(
      [&] {
        const std::optional<Framed> now = Find(kMainTitle);
        const std::string seen =
            now ? Text(now->frame) +
                      Text({now->client.x, now->client.y, now->client.width, now->client.height})
                : std::string();
        const bool still = seen == last;
        last = seen;
        if (now) main = now;
        return still;
      },
      10s, 500ms);
  const Rect area = PrimaryArea();
  const Rect client{main->client.x, main->client.y, main->client.width, main->client.height};
  std::cout << GetParam().name << ": frame " << Text(main->frame) << ", window " << Text(client)
            << ", area " << Text(area) << std::endl;
  EXPECT_TRUE(Inside(main->frame, area))
      << "the frame sticks out of the primary monitor's area " << Text(area) << Diagnostics();
  // Shrunk only as far as the area makes it, the form's size where it fits.
  const int frame_height = main->frame.height - client.height;
  const int frame_width = main->frame.width - client.width;
  EXPECT_EQ(client.width, std::min(kFormWidth, area.width - frame_width));
  EXPECT_EQ(client.height, std::min(kFormHeight, area.height - frame_height));

  // "Сохранить настройки" at the bottom right: setup.dat is written anew.
  const ino_t before = Inode(dir / "setup.dat");
  const QPoint save = SaveSettingsButton(client.width, client.height);
  ASSERT_TRUE(desktop->Click(client.x + save.x(), client.y + save.y()));
  EXPECT_TRUE(WaitFor([&] { return Inode(dir / "setup.dat") != before; }, 10s))
      << "the save button did not take the click" << Diagnostics();

  // "Новый пост..." at the top right: the dialog, whole on the same monitor.
  const QPoint add = NewPostButton(client.width, client.height);
  ASSERT_TRUE(desktop->Click(client.x + add.x(), client.y + add.y()));
  std::optional<Framed> dialog;
  ASSERT_TRUE(WaitFor([&] { return (dialog = Find(kDialogTitle)).has_value(); }, 20s))
      << "the post dialog did not open" << Diagnostics();
  EXPECT_TRUE(Inside(dialog->frame, area))
      << "the dialog at " << Text(dialog->frame) << Diagnostics();
  ASSERT_TRUE(desktop->Keys({"Escape"}));
  EXPECT_TRUE(WaitFor([&] { return !Find(kDialogTitle).has_value(); }, 10s));

  ::kill(static_cast<pid_t>(program->Pid()), SIGTERM);
  EXPECT_EQ(program->WaitExit(20s), 0) << Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFit, ::testing::ValuesIn(kLayouts),
                         [](const auto& param_info) { return std::string(param_info.param.name); });
