// The whole way: the real program's window (offscreen) against the real
// niteglaz-bridge process against a fake Discourse forum. A topic is added
// through the post-ID dialog, its count grows on the forum, the notice comes,
// and its left click opens an address that leads to the forum's own page.
#include "faults/program.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <chrono>

#include "bridge/server.h"
#include "fake_forum.h"
#include "listener/listener_thread_unit.h"
#include "site/browser.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// niteglaz-bridge started as the user starts it; stopped with SIGTERM.
class BridgeProcess {
 public:
  explicit BridgeProcess(const QStringList& args) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(NITEGLAZ_BRIDGE), args);
    if (!process_.waitForStarted(30000)) return;
    while (!process_.canReadLine() && process_.waitForReadyRead(30000)) {
    }
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    if (line.startsWith("port ")) port_ = line.mid(5).toInt();
  }
  ~BridgeProcess() { Stop(); }

  int port() const { return port_; }

  // The exit code after SIGTERM; -1 when it had to be killed.
  int Stop() {
    if (process_.state() == QProcess::NotRunning) return exit_code_;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(10000);
      return exit_code_ = -1;
    }
    return exit_code_ = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

 private:
  QProcess process_;
  int port_ = 0;
  int exit_code_ = -1;
};

TEST(BridgeEndToEnd, ATopicAddedGrowsAndItsNoticeOpensTheForumsOwnPage) {
  FakeForum forum;
  forum.Set(4242, {"Вопрос про 😀 эмодзи", 3, 3});
  // No cache: the listener's next pass sees the growth at once.
  BridgeProcess bridge({"--forum", QString::fromStdString(forum.Url()), "--port", "0",
                        "--cache-seconds", "0", "--rate", "5"});
  ASSERT_GT(bridge.port(), 0);

  TempCurrentDir dir;
  {
    TSetupValues grid;  // the defaults, with rows 6 and 11 at the bridge
    grid.SetRowValue(6, BridgeUrl(bridge.port(), kCheckerPath));
    grid.SetRowValue(kIntervalRow, "1");
    grid.SetRowValue(11, BridgeUrl(bridge.port(), kPagePath));
    TForumData data;
    ASSERT_EQ(SaveSetup(data, grid), kFileOk);
  }
  std::vector<std::string> opened;
  SetBrowserLauncherForTest([&](const std::string& address) { opened.push_back(address); });
  HintWnd = new THintWnd();
  {
    faults::Program program;
    program.Add(4242, QStringLiteral("abc"));
    ASSERT_TRUE(program.messages.isEmpty()) << program.messages.join("|").toStdString();
    QTreeWidgetItem* row = program.LastRow();
    ASSERT_NE(row, nullptr);
    const std::string title = platform::Utf8ToCp1251("Вопрос про ? эмодзи");
    EXPECT_EQ(row->text(1), platform::FromCp1251(title));
    EXPECT_EQ(row->text(3), "2");

    forum.Grow(4242, 4, 5);
    ASSERT_TRUE(faults::ServeUntil([] { return HintWnd->isVisible(); }));
    EXPECT_EQ(HintWnd->Memo1->toPlainText(), platform::FromCp1251(NewReplyNoticeText(title, 3)));
    EXPECT_EQ(row->text(3), "3");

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
