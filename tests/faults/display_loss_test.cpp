// SPDX-License-Identifier: GPL-3.0-or-later
// The display goes away under the running program (the X server crashes or is
// killed without a word): the toolkit ends the process at once and no close
// handler runs. The deletion made before and the count stored before must be
// in posts.dat afterwards; the query in flight, which its checker never
// answers, must not hold the end.

#include <gtest/gtest.h>

#include <atomic>

#include "fault_server.h"
#include "running_program.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

using namespace std::chrono_literals;
using Posts = std::vector<std::pair<int32_t, int32_t>>;

// Where the table's second row is in the window: its rows of 18 pixels under an
// 18-pixel header.
constexpr int kRowX = 200, kSecondRowY = 18 + 18 + 9;

TEST(DisplayLoss, KillingTheXServerLosesNeitherTheDeletionNorTheCounts) {
  const QStringList missing = e2e::MissingTools({"Xvfb", "xdotool", "xwininfo"});
  if (!missing.isEmpty()) {
    GTEST_SKIP() << "needs a private X server and the X tools; not installed: "
                 << missing.join(", ").toStdString();
  }
  TempCurrentDir dir;
  e2e::Desktop desktop(dir.path());
  ASSERT_TRUE(desktop.StartServer()) << "no Xvfb could be started on :80 to :89";
  // The k-th count query is answered "9" once the test has released k of them.
  std::atomic<int> arrived{0}, released{0};
  FaultServer server(nullptr, [&](Connection& c) {
    const int k = ++arrived;
    while (released.load() < k) {
      if (!c.Pause(20ms)) return;
    }
    c.Send(Reply(200, "9"));
  });
  WriteSetupFile(TestSetup(server.CheckerUrl(), 300));
  WriteBytes("posts.dat", PostsImage({1, 2, 3}, 3));
  auto program = StartProgram(dir.path(), ProgramEnvironment(dir / "run", desktop.display()),
                              dir / "niteglaz.log");

  // Post 2 deleted by hand while the query for post 1 waits in the checker.
  ASSERT_TRUE(WaitFor([&] { return arrived.load() == 1; }, 30s)) << program->Log();
  std::optional<e2e::Window> main;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const e2e::Window& w : desktop.VisibleTopLevels("niteglaz")) {
          if (w.name == QStringLiteral("нитеглаз")) main = w;
        }
        return main.has_value();
      },
      30s))
      << desktop.TreeText();
  ASSERT_TRUE(desktop.Click(main->x + kRowX, main->y + kSecondRowY));
  const QPoint delete_button = e2e::DeletePostButton(main->width, main->height);
  ASSERT_TRUE(desktop.Click(main->x + delete_button.x(), main->y + delete_button.y()));
  ASSERT_TRUE(WaitFor(
      [] {
        return PostsOnDisk() == Posts{{1, 3}, {3, 3}};
      },
      20s))
      << "the deletion is saved at once" << program->Log();

  // Post 1's answer is stored and the query for post 3 waits: the pass is not
  // over, and nothing of it is on disk yet.
  released = 1;
  ASSERT_TRUE(WaitFor([&] { return arrived.load() == 2; }, 20s));
  EXPECT_EQ(PostsOnDisk(), (Posts{{1, 3}, {3, 3}}));

  // The query for post 3 is never answered: the end cancels it. Its time
  // limit is 30 s, far beyond this wait.
  desktop.KillServer();
  EXPECT_EQ(program->WaitExit(15s), 1) << "the toolkit's code for a lost display\n"
                                       << program->Log();
  EXPECT_NE(program->Log().find("connection broke"), std::string::npos) << program->Log();
  EXPECT_EQ(PostsOnDisk(), (Posts{{1, 9}, {3, 3}}));
}

}  // namespace
}  // namespace faults
