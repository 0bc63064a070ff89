// The whole way: the real program's window (offscreen) against the real
// niteglaz-bridge process against a fake Discourse forum. A topic is added
// through the post-ID dialog, its count grows on the forum, the notice comes,
// and its left click opens an address that leads to the forum's own page.
#include "support/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMouseEvent>
#include <QPlainTextEdit>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bridge/server.h"
#include "fake_forum.h"
#include "listener/listener_thread_unit.h"
#include "site/browser.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// niteglaz-bridge started as the user starts it; stopped with SIGTERM. Spawned
// rather than forked: this process already runs the forum's threads.
class BridgeProcess {
 public:
  explicit BridgeProcess(std::vector<std::string> args) {
    args.insert(args.begin(), NITEGLAZ_BRIDGE);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Its first line, "port N", once it listens; a generous guard for slow builds.
    pollfd ready{out[0], POLLIN, 0};
    char line[64] = {};
    FILE* from = ::fdopen(out[0], "r");
    if (pid_ > 0 && ::poll(&ready, 1, 30000) == 1 && std::fgets(line, sizeof line, from)) {
      std::sscanf(line, "port %d", &port_);
    }
    std::fclose(from);
  }
  ~BridgeProcess() { Stop(); }

  int port() const { return port_; }

  // The exit code after SIGTERM; -1 when it had to be killed.
  int Stop() {
    if (pid_ <= 0) return exit_code_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    return exit_code_ = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  int exit_code_ = -1;
};

TEST(BridgeEndToEnd, ATopicAddedGrowsAndItsNoticeOpensTheForumsOwnPage) {
  FakeForum forum;
  forum.Set(4242, {"Вопрос про 😀 эмодзи", 3, 3});
  // No cache: the listener's next pass sees the growth at once.
  BridgeProcess bridge(
      {"--forum", forum.Url(), "--port", "0", "--cache-seconds", "0", "--rate", "5"});
  ASSERT_GT(bridge.port(), 0);

  TempCurrentDir dir;
  {
    TSetupValues grid;  // the defaults, with rows 6 and 11 at the bridge
    grid.SetRowValue(kCheckerUrlRow, BridgeUrl(bridge.port(), kCheckerPath));
    grid.SetRowValue(kIntervalRow, "1");
    grid.SetRowValue(kForumUrlRow, BridgeUrl(bridge.port(), kPagePath));
    TForumData data;
    ASSERT_EQ(SaveSetup(data, grid), kFileOk);
  }
  std::vector<std::string> opened;
  SetBrowserLauncherForTest([&](const std::string& address) { opened.push_back(address); });
  HintWnd = new THintWnd();
  {
    Program program;
    program.Add(4242, QStringLiteral("abc"));
    ASSERT_TRUE(program.messages.isEmpty()) << program.messages.join("|").toStdString();
    const int row = program.LastRow();
    ASSERT_EQ(row, 0);
    const std::string title = platform::Utf8ToCp1251("Вопрос про ? эмодзи");
    EXPECT_EQ(program.Cell(row, kTitleColumn), platform::FromCp1251(title));
    EXPECT_EQ(program.Cell(row, kRepliesColumn), "2");

    forum.Grow(4242, 4, 5);
    ASSERT_TRUE(ServeUntil([] { return HintWnd->isVisible(); }));
    EXPECT_EQ(HintWnd->Memo1->toPlainText(), platform::FromCp1251(NewReplyNoticeText(title, 3)));
    EXPECT_EQ(program.Cell(row, kRepliesColumn), "3");

    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(HintWnd, &release);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], BridgeUrl(bridge.port(), kPagePath) + "?act=ST&t=4242&f=3&st=3&s=abc");
    // What the browser then meets.
    HttpClient browser;
    const HttpReply reply = browser.Fetch(opened[0]);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.body, forum.Url("/t/4242/5") + "\n");
  }
  delete HintWnd;
  HintWnd = nullptr;
  SetBrowserLauncherForTest(nullptr);
  EXPECT_EQ(bridge.Stop(), 0);
  for (const std::string& agent : forum.UserAgents()) {
    EXPECT_EQ(agent.rfind("niteglaz-bridge/", 0), 0u) << agent;
  }
}

}  // namespace
