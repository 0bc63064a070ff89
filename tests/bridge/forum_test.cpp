// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge on its own HTTP server, reading a fake forum through the
// project's HTTP client, asked as the program asks: the program's own client,
// addresses and readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/server.h"
#include "core/files.h"
#include "core/post_info.h"
#include "core/setup_info.h"
#include "core/text.h"
#include "fake_forum.h"
#include "platform/cp1251.h"
#include "site/checker.h"
#include "site/http_client.h"
#include "site/topic_url.h"
#include "support/settings.h"

namespace {

using namespace std::chrono_literals;

// A bridge to `forum` on a loopback port, its upstream client with short limits.
class BridgeOnLoopback {
 public:
  // Options in `more` go after the defaults, and a later option replaces an earlier one. The
  // redirect test relies on this when it gives --forum a second time.
  BridgeOnLoopback(const FakeForum& forum, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--forum", forum.Url(), "--rate", "5"};
    args.insert(args.end(), more.begin(), more.end());
    std::string error;
    options_ = ParseBridgeOptions(args, &error).value();
    // A test that names no state directory keeps the bridge's state in memory, so nothing passes
    // from one run to the next.
    if (options_.state_dir.empty()) options_.state_dir = ":memory:";
    // The last value is a cap of 65536 bytes on an answer. The slow and the huge topics below are
    // built to go past these limits.
    options_.limits = HttpLimits{1000ms, 500ms, size_t{64} * 1024};
    upstream_ = std::make_unique<HttpClient>(options_.limits);
    upstream_->SetUserAgent("niteglaz-bridge/test");
    // Both callbacks hold `this` and are called while the server thread answers. The log therefore
    // takes the mutex that Log() takes on the test's thread.
    bridge_ = std::make_unique<Bridge>(
        options_,
        [this](const std::string& url, const FetchOptions& request) {
          return upstream_->Fetch(url, request);
        },
        [this](const std::string& line) {
          std::lock_guard lock(log_mutex_);
          log_.push_back(line);
        });
    server_ = std::make_unique<BridgeServer>(*bridge_);
    // Port 0 lets the system pick a free port. Listen comes before the thread starts because
    // Setup() builds its addresses from the port it returns.
    port_ = server_->Listen(0);
    runner_ = std::thread([this] { server_->Run(); });
  }
  // The order matters. Cancelling first keeps a forum request under way from holding the server
  // thread, Stop lets Run return, and the join must come before the members go, since destroying a
  // joinable std::thread ends the process.
  ~BridgeOnLoopback() {
    upstream_->Cancel();
    server_->Stop();
    runner_.join();
  }
  // The callbacks and the thread keep the address of this object, so a copy or a move would leave
  // them pointing at the old one.
  BridgeOnLoopback(const BridgeOnLoopback&) = delete;
  BridgeOnLoopback& operator=(const BridgeOnLoopback&) = delete;

  // The program's settings with the checker and the page script at this bridge.
  SSetupInfo Setup() const {
    return DefaultSetup({{kCheckerUrlRow, BridgeUrl(port_, kCheckerPath)},
                         {kForumUrlRow, BridgeUrl(port_, kPagePath)}});
  }

  // Returns a copy made under the lock, so the caller can walk it while the server thread goes on
  // adding lines.
  std::vector<std::string> Log() const {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

 private:
  mutable std::mutex log_mutex_;
  std::vector<std::string> log_;
  BridgeOptions options_;
  // Members are destroyed in reverse order: the server goes before the bridge it refers to, and
  // the bridge before the client its fetch callback uses.
  std::unique_ptr<HttpClient> upstream_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<BridgeServer> server_;
  int port_ = 0;
  std::thread runner_;
};

TEST(BridgeOverHttp, AnswersTheAddAndTheListenerFromOneForumRequest) {
  FakeForum forum;
  // 13 posts with the newest numbered 15. The count is 13 - 1 = 12 replies, and the 15 matters
  // only for the link to the newest post.
  forum.Set(777, {"Привет, мир 😀 & всё", 13, 15});
  BridgeOnLoopback bridge(forum);
  const SSetupInfo setup = bridge.Setup();
  HttpClient program;

  const std::string title = program.Get(CheckerTitleUrl(setup, 777));
  // The emoji has no place in windows-1251 and arrives as a question mark, while the ampersand
  // passes as it is.
  EXPECT_EQ(ReadTitleAnswer(title), platform::Utf8ToCp1251("Привет, мир ? & всё"));
  const std::string count = program.Get(CheckerCountUrl(setup, 777));
  EXPECT_EQ(count, "12");
  EXPECT_EQ(ReadAddCountAnswer(count), 12);
  // The title question made the one request, and the count was answered from the same reading.
  EXPECT_EQ(forum.Requests(), std::vector<std::string>{"/t/777.json"});
  EXPECT_EQ(forum.UserAgents(), std::vector<std::string>{"niteglaz-bridge/test"});

  const HttpReply raw = program.Fetch(CheckerCountUrl(setup, 777));
  EXPECT_EQ(raw.content_type, "text/plain; charset=windows-1251");

  // An unknown topic: empty answers, so the add says there is no such post.
  EXPECT_EQ(ReadTitleAnswer(program.Get(CheckerTitleUrl(setup, 778))), std::nullopt);
  EXPECT_EQ(ReadAddCountAnswer(program.Get(CheckerCountUrl(setup, 778))), std::nullopt);
}

TEST(BridgeOverHttp, ABusyOrBrokenForumIsAFailureToTheProgram) {
  FakeForum forum;
  FakeForum::Topic busy{"t", 3, 3};
  busy.status = 429;
  FakeForum::Topic failing = busy;
  failing.status = 500;
  FakeForum::Topic slow{"t", 3, 3};
  slow.delay = 3000ms;  // the bridge's limit is 500 ms
  FakeForum::Topic huge{"t", 3, 3};
  huge.huge = 10 << 20;  // its cap is 64 KiB
  forum.Set(1, busy);
  forum.Set(2, failing);
  forum.Set(3, slow);
  forum.Set(4, huge);
  BridgeOnLoopback bridge(forum);
  const SSetupInfo setup = bridge.Setup();
  HttpClient program;

  struct Case {
    int32_t id;
    long status;
  };
  // A forum that says it is busy or broken (429, 500) becomes 503. One that gives no usable answer
  // in time or in size becomes 502.
  for (const Case c : {Case{1, 503}, Case{2, 503}, Case{3, 502}, Case{4, 502}}) {
    SCOPED_TRACE(c.id);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(program.Fetch(CheckerCountUrl(setup, c.id)).status, c.status);
    // The slow topic takes 3000 ms, so a bridge that waited for its whole answer would go past
    // this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "within the time limit";
    // Get throws on these statuses where Fetch hands them back. It is also the second question on
    // the topic, which is why each address appears twice in the expected list.
    EXPECT_THROW(program.Get(CheckerTitleUrl(setup, c.id)), HttpError);
  }
  // One forum request a question: nothing retried, no failure kept.
  const std::vector<std::string> expected = {"/t/1.json", "/t/1.json", "/t/2.json", "/t/2.json",
                                             "/t/3.json", "/t/3.json", "/t/4.json", "/t/4.json"};
  EXPECT_EQ(forum.Requests(), expected);
}

TEST(BridgeOverHttp, TheProgramsTopicAddressLeadsToTheNewestReply) {
  FakeForum forum;
  forum.Set(777, {"t", 13, 15});
  BridgeOnLoopback bridge(forum);
  const SSetupInfo setup = bridge.Setup();

  SPostInfo post{};
  post.post_id = 777;
  post.forum_id = 5;
  post.replies = 12;
  SetField(post.session, "abc");
  const std::string address = TopicUrl(post, setup);
  // st carries the program's 12 replies, while the redirect below goes to post 15. The bridge asks
  // the forum for the newest post and does not work it out from st.
  ASSERT_NE(address.find("/page?act=ST&t=777&f=5&st=12&s=abc"), std::string::npos) << address;

  HttpClient browser;
  const HttpReply reply = browser.Fetch(address);
  EXPECT_EQ(reply.status, 302);
  // The redirect's body repeats the target address and a line end, so the test can read it there.
  EXPECT_EQ(reply.body, forum.Url("/t/777/15") + "\n");
  EXPECT_THROW(browser.Get(address), HttpError) << "the program's own reading: not followed";
}

TEST(BridgeOverHttp, APageRuleReadsAPhpbbLikePageInItsCharset) {
  FakeForum forum;
  // Angle brackets, quotes and an emoji must survive the page's markup and charset. All three
  // topics have to give the same title.
  FakeForum::Topic by_header{"Тема <про> \"кавычки\" 😀", 13, 0};
  FakeForum::Topic by_meta = by_header;
  by_meta.charset = FakeForum::PageCharset::kMetaCp1251;
  FakeForum::Topic utf8 = by_header;
  utf8.charset = FakeForum::PageCharset::kUtf8;
  forum.Set(1, by_header);
  forum.Set(2, by_meta);
  forum.Set(3, utf8);
  // The rule reads "13 posts", the offset of 1 makes that 12 replies, and 12 also fills {count} in
  // the newest address.
  BridgeOnLoopback bridge(
      forum, {"--engine", "page", "--page-url", "/viewtopic.php?t={id}", "--newest-url",
              "/viewtopic.php?t={id}&start={count}", "--title-regex",
              R"(<h2 class="topic-title"><a[^>]*>(.*?)</a>)", "--count-regex",
              R"(<div class="pagination">\s*([\d,]+) posts)", "--count-offset", "1"});
  const SSetupInfo setup = bridge.Setup();
  HttpClient program;
  for (int32_t id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(program.Get(CheckerTitleUrl(setup, id)),
              platform::Utf8ToCp1251("Тема <про> \"кавычки\" ?"));
    EXPECT_EQ(program.Get(CheckerCountUrl(setup, id)), "12");
    SPostInfo post{};
    post.post_id = id;
    const HttpReply page = program.Fetch(TopicUrl(post, setup));
    EXPECT_EQ(page.status, 302);
    EXPECT_EQ(page.body, forum.Url("/viewtopic.php?t=" + std::to_string(id) + "&start=12") + "\n");
  }
  // Nine questions, three on each topic, cost three forum requests, because each topic's first
  // reading serves the other two.
  EXPECT_EQ(forum.Requests().size(), 3u);
  EXPECT_EQ(program.Get(CheckerTitleUrl(setup, 4)), "") << "an unknown topic: 404";
}

// What a real Discourse behind a real web server does to a client: it
// compresses, it redirects, it asks to wait.
TEST(BridgeOverHttp, ACompressedAnswerIsRead) {
  FakeForum forum;
  forum.discourse().AddTopic(5, "Сжатая тема", 3);
  BridgeOnLoopback bridge(forum);
  const SSetupInfo setup = bridge.Setup();
  HttpClient program;
  // The 3 given to AddTopic comes back as 3, so it counts replies without the opening post, unlike
  // the 13 given to Set above.
  EXPECT_EQ(program.Get(CheckerCountUrl(setup, 5)), "3");
  // An ASSERT, because the next line indexes the first entry.
  ASSERT_EQ(forum.Encodings().size(), 1u);
  EXPECT_NE(forum.Encodings()[0].find("gzip"), std::string::npos) << forum.Encodings()[0];
  // A server that compresses whether asked or not.
  forum.GzipAlways(true);
  // A new topic number, since topic 5 could be answered from the cache without reading a
  // compressed answer.
  forum.discourse().AddTopic(6, "Тоже", 4);
  EXPECT_EQ(program.Get(CheckerCountUrl(setup, 6)), "4");
}

TEST(BridgeOverHttp, RedirectsOnTheForumsOwnSiteAreFollowedOthersNot) {
  FakeForum forum;
  forum.discourse().AddTopic(5, "t", 3);
  {
    BridgeOnLoopback moved(forum, {"--forum", forum.Url("/moved")});
    HttpClient program;
    EXPECT_EQ(program.Get(CheckerCountUrl(moved.Setup(), 5)), "3");
    // The redirect was followed to the same host, so one question shows as two requests.
    EXPECT_EQ(forum.Requests(), (std::vector<std::string>{"/moved/t/5.json", "/t/5.json"}));
  }
  BridgeOnLoopback away(forum, {"--forum", forum.Url("/away")});
  HttpClient program;
  EXPECT_EQ(program.Fetch(CheckerCountUrl(away.Setup(), 5)).status, 502);
  // Two requests came from the moved bridge and one from this one. A third path in the list would
  // mean the redirect had been followed.
  EXPECT_EQ(forum.Requests().size(), 3u) << "the other host is not asked";
  const std::vector<std::string> log = away.Log();
  // The same port under the name localhost counts as another site than the forum's own address.
  const std::string target = "http://localhost:" + std::to_string(forum.port()) + "/t/5.json";
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
    return line.find("not followed: " + target) != std::string::npos;
  })) << "the log names where it pointed";
}

TEST(BridgeOverHttp, ATooManyRequestsWithRetryAfterStopsEveryRequestUntilThen) {
  FakeForum forum;
  forum.discourse().AddTopic(5, "t", 3);
  forum.discourse().AddTopic(6, "t", 4);
  // Without a cache each question needs the forum, so only the wait can explain a missing request.
  BridgeOnLoopback bridge(forum, {"--cache-seconds", "0"});
  const SSetupInfo setup = bridge.Setup();
  HttpClient program;
  forum.SlowDown(2);
  // Taken before the request, so the two seconds cannot end earlier than asked + 2 s. The loop
  // stops at 1.5 s to stay clear of that moment.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(program.Fetch(CheckerCountUrl(setup, 5)).status, 503);
  int answered = 0;
  while (std::chrono::steady_clock::now() - asked < 1500ms) {
    // A different topic from the one refused, which shows that the wait covers the whole forum and
    // not one address.
    EXPECT_EQ(program.Fetch(CheckerCountUrl(setup, 6)).status, 503);
    ++answered;
    std::this_thread::sleep_for(100ms);
  }
  // With pauses of 100 ms about fifteen rounds fit. More than five shows that the refusals come at
  // once and are not held until the wait is over.
  EXPECT_GT(answered, 5);
  EXPECT_EQ(forum.Requests().size(), 1u) << "nothing asked while the wait holds";
  std::this_thread::sleep_until(asked + 2100ms);
  EXPECT_EQ(program.Get(CheckerCountUrl(setup, 6)), "4");
  EXPECT_EQ(forum.Requests(), (std::vector<std::string>{"/t/5.json", "/t/6.json"}));
}

}  // namespace
