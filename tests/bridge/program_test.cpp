// SPDX-License-Identifier: GPL-3.0-or-later
// The whole way: the real program's window (offscreen) against the real
// niteglaz-bridge process against a fake Discourse forum. A topic is added
// through the post-ID dialog, its count grows on the forum, the notice comes,
// and its left click opens an address that leads to the forum's own page;
// replies, a deletion and a close bring a notice for each reply and no other.
#include "support/program.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPlainTextEdit>
#include <chrono>
#include <thread>

#include "bridge/server.h"
#include "fake_forum.h"
#include "listener/listener_thread_unit.h"
#include "site/browser.h"
#include "support/server_process.h"
#include "support/settings.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(BridgeEndToEnd, ATopicAddedGrowsAndItsNoticeOpensTheForumsOwnPage) {
  FakeForum forum;
  forum.Set(4242, {"Вопрос про 😀 эмодзи", 3, 3});
  TempCurrentDir dir;
  // No cache: the listener's next pass sees the growth at once.
  ServerProcess bridge({NITEGLAZ_BRIDGE, "--forum", forum.Url(), "--port", "0", "--cache-seconds",
                        "0", "--rate", "5", "--state-dir", (dir / "state").string()});
  ASSERT_GT(bridge.port(), 0);

  // The defaults, with the checker and the page script at the bridge.
  ASSERT_TRUE(SaveSetupRows({{kCheckerUrlRow, BridgeUrl(bridge.port(), kCheckerPath)},
                             {kIntervalRow, "1"},
                             {kForumUrlRow, BridgeUrl(bridge.port(), kPagePath)}}));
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

TEST(BridgeEndToEnd, AReplyADeletionAReplyAndACloseBringExactlyTwoNotices) {
  FakeForum forum;
  FakeDiscourse& topic = forum.discourse();
  topic.AddTopic(4243, "Вопрос", 2);
  TempCurrentDir dir;
  ServerProcess bridge({NITEGLAZ_BRIDGE, "--forum", forum.Url(), "--port", "0", "--cache-seconds",
                        "0", "--rate", "5", "--state-dir", (dir / "state").string()});
  ASSERT_TRUE(SaveSetupRows({{kCheckerUrlRow, BridgeUrl(bridge.port(), kCheckerPath)},
                             {kIntervalRow, "1"},
                             {kForumUrlRow, BridgeUrl(bridge.port(), kPagePath)}}));
  std::vector<std::string> notices;
  CListenerThread::SetNoticeSinkForTest(
      [&](const std::string&, const std::string& message, bool) { notices.push_back(message); });
  HintWnd = new THintWnd();
  {
    Program program;
    program.Add(4243);
    ASSERT_TRUE(program.messages.isEmpty()) << program.messages.join("|").toStdString();
    EXPECT_EQ(program.Cell(program.LastRow(), kRepliesColumn), "2");
    // The program's rounds after a change: each asks the forum once.
    auto rounds = [&forum](size_t n) {
      const size_t from = forum.Requests().size();
      return ServeUntil([&] { return forum.Requests().size() >= from + n; });
    };

    const int64_t reply = topic.Reply(4243);
    ASSERT_TRUE(ServeUntil([&] { return notices.size() == 1; }));
    topic.Delete(reply);
    ASSERT_TRUE(rounds(2));
    topic.Reply(4243);
    ASSERT_TRUE(ServeUntil([&] { return notices.size() == 2; }));
    topic.Action(4243, "closed.enabled");
    ASSERT_TRUE(rounds(3));
    EXPECT_EQ(program.Cell(program.LastRow(), kRepliesColumn), "4");
  }
  delete HintWnd;
  HintWnd = nullptr;
  CListenerThread::SetNoticeSinkForTest(nullptr);
  EXPECT_EQ(bridge.Stop(), 0);
  const std::string title = platform::Utf8ToCp1251("Вопрос");
  EXPECT_EQ(notices,
            (std::vector<std::string>{NewReplyNoticeText(title, 3), NewReplyNoticeText(title, 4)}));
}

}  // namespace
