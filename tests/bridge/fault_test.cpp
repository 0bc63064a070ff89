// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge as a process, against what would wedge or misuse it: a page that
// makes the README's own rule backtrack, a stop while it works, slow and idle
// clients, web pages of other sites, request heads without end, bodies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/server.h"
#include "fake_forum.h"
#include "site/http_client.h"
#include "support/process.h"
#include "support/server_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A line of the process's /proc status in kB (VmHWM, VmRSS).
long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// A connection that sends what no HTTP client would.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False once the server no longer takes what is sent.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // What has come back within `limit`, up to the server's close (or up to the
  // end of an answer's head).
  std::string Read(std::chrono::milliseconds limit, bool head_only = false) {
    std::string got;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && !(head_only && got.find("\r\n\r\n") != std::string::npos)) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

std::string StatusLine(RawClient& client) {
  const std::string answer = client.Read(5s, true);
  return answer.substr(0, answer.find("\r\n"));
}

// The page rule of the README for a phpBB-like forum.
std::vector<std::string> ReadmeRule() {
  return {"--engine",        "page",
          "--page-url",      "/viewtopic.php?t={id}",
          "--title-regex",   R"(<h2 class="topic-title"><a[^>]*>(.*?)</a>)",
          "--count-regex",   R"(<div class="pagination">\s*([\d,]+) posts?)",
          "--count-offset",  "1",
          "--newest-url",    "/viewtopic.php?t={id}&start={count}",
          "--missing-regex", "(?i)the requested topic does not exist"};
}

// A page that makes the rule's lazy group run to the end of the one long line
// from each of its many starts.
std::string BacktrackingPage(size_t bytes) {
  const std::string unit = R"(<h2 class="topic-title"><a>x)";
  std::string page;
  page.reserve(bytes + unit.size());
  while (page.size() < bytes) page += unit;
  page.resize(bytes);
  return page;
}

class BridgeFaults : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {NITEGLAZ_BRIDGE,   "--forum", forum_.Url(), "--port", "0",
                                     "--cache-seconds", "0",       "--rate",     "5"};
    args.insert(args.end(), more.begin(), more.end());
    bridge_ = std::make_unique<ServerProcess>(args);
  }
  std::string Checker(int32_t id, const char* key = "how_many") const {
    return bridge_->Url(std::string(kCheckerPath) + "?post_id=" + std::to_string(id) + "&" + key);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(bridge_->port()); }
  // A request of the program's shape with the given extra header lines.
  std::string Request(const std::string& target, const std::string& headers) const {
    return "GET " + target + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + headers + "\r\n";
  }

  FakeForum forum_;
  std::unique_ptr<ServerProcess> bridge_;
};

TEST(BridgeProcess, VersionAndHelpPrintAndEnd) {
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const e2e::RunResult version = e2e::Run(NITEGLAZ_BRIDGE, {"--version"}, env);
  EXPECT_TRUE(version.finished);
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.toStdString(), "niteglaz-bridge " NITEGLAZ_VERSION "\n");
  const e2e::RunResult help = e2e::Run(NITEGLAZ_BRIDGE, {"-h"}, env);
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.startsWith("usage: niteglaz-bridge --forum URL")) << help.out.toStdString();
  EXPECT_EQ(e2e::Run(NITEGLAZ_BRIDGE, {"--forum"}, env).code, 2);
}

TEST(BridgeProcess, EachStopSignalEndsAnIdleBridgeAtOnce) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    ServerProcess bridge({NITEGLAZ_BRIDGE, "--forum", "http://127.0.0.1:9", "--port", "0"});
    const auto start = Clock::now();
    EXPECT_EQ(bridge.Stop(signal), 0) << signal;
    EXPECT_LT(Clock::now() - start, 1s) << signal;
  }
}

TEST_F(BridgeFaults, APageThatMakesTheRuleBacktrackIsAFailureAtOnce) {
  // Each size costed four times the one before (4 s at 100 KiB) and 4 MiB
  // held the bridge for good.
  const std::vector<size_t> sizes = {100 << 10, 200 << 10, 400 << 10, 800 << 10, 4 << 20};
  for (size_t i = 0; i < sizes.size(); ++i) {
    FakeForum::Topic topic{"t", 1, 1};
    topic.raw_page = BacktrackingPage(sizes[i]);
    forum_.Set(static_cast<int32_t>(i + 1), topic);
  }
  forum_.Set(99, {"Обычная тема", 13, 13});
  Start(ReadmeRule());
  HttpClient program;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto start = Clock::now();
    const HttpReply reply = program.Fetch(Checker(static_cast<int32_t>(i + 1)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("%zu KiB: %ld in %lld ms\n", sizes[i] >> 10, reply.status,
                static_cast<long long>(took.count()));
    EXPECT_EQ(reply.status, 502) << sizes[i];
    // The search's deadline is half a second; this is ten times it.
    EXPECT_LT(took, 5s) << sizes[i];
  }
  // The bridge goes on answering, and a real page reads as ever.
  EXPECT_EQ(program.Get(Checker(99)), "12");
  EXPECT_EQ(bridge_->Stop(), 0);
}

TEST_F(BridgeFaults, AStopEndsTheBridgeWhateverItIsDoing) {
  FakeForum::Topic slow{"t", 3, 3};
  slow.delay = 20s;
  forum_.Set(1, slow);
  FakeForum::Topic backtracking{"t", 1, 1};
  backtracking.raw_page = BacktrackingPage(4 << 20);
  forum_.Set(2, backtracking);
  struct Case {
    const char* name;
    int32_t id;
    int questions;  // at once: the rest wait for their turn upstream
  };
  for (const Case& c : {Case{"a slow forum", 1, 4}, Case{"a backtracking page", 2, 1}}) {
    SCOPED_TRACE(c.name);
    Start(ReadmeRule());
    std::vector<std::thread> askers;
    askers.reserve(static_cast<size_t>(c.questions));
    for (int i = 0; i < c.questions; ++i) {
      askers.emplace_back([this, &c] {
        HttpClient program;
        try {
          program.Fetch(Checker(c.id));
        } catch (const HttpError&) {
          // The bridge went away under the question: what a stop does.
        }
      });
    }
    std::this_thread::sleep_for(c.questions > 1 ? 500ms : 150ms);
    const auto start = Clock::now();
    EXPECT_EQ(bridge_->Stop(), 0) << "an orderly end, not the forced one";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("%s: ended %lld ms after SIGTERM\n", c.name, static_cast<long long>(took.count()));
    EXPECT_LT(took, 1500ms);
    for (std::thread& t : askers) t.join();
  }
}

TEST_F(BridgeFaults, SlowAndIdleClientsHoldNobodyElse) {
  forum_.Set(5, {"t", 8, 8});
  // The pass below is answered from the cache: the forum's rate is not the point.
  Start({"--cache-seconds", "300"});
  // Eight connections (all the old server's workers) sending a byte every 2 s.
  std::vector<std::unique_ptr<RawClient>> slow;
  slow.reserve(8);
  for (int i = 0; i < 8; ++i) slow.push_back(std::make_unique<RawClient>(bridge_->port()));
  const std::string head = Request(std::string(kCheckerPath) + "?post_id=5&name", "X-Slow: 1\r\n");
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    for (size_t at = 0; at < head.size() && !done; ++at) {
      for (auto& c : slow) c->Send(head.substr(at, 1));
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  // The program's own question, with the program's own limits, is answered.
  HttpClient program;
  const auto start = Clock::now();
  EXPECT_EQ(program.Get(Checker(5)), "7");
  const auto answered = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("the program's question beside 8 slow connections: %lld ms\n",
              static_cast<long long>(answered.count()));
  EXPECT_LT(answered, 5s);
  // A head that does not come whole in time ends its connection.
  for (auto& c : slow) {
    c->Read(12s - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
    EXPECT_TRUE(c->closed());
  }
  done = true;
  dripper.join();
  // The program's kept-alive connection serves a whole pass, past the cap of
  // requests on one connection, which only makes it reconnect.
  for (int i = 0; i < 1100; ++i) ASSERT_EQ(program.Get(Checker(5)), "7") << i;
  // An idle one is closed after a while.
  RawClient idle(bridge_->port());
  idle.Read(8s);
  EXPECT_TRUE(idle.closed());
}

TEST_F(BridgeFaults, OnlyTheProgramAndItsUsersBrowserAreAnswered) {
  forum_.Set(7, {"t", 3, 3});
  Start();
  const std::string port = std::to_string(bridge_->port());
  const std::string checker = std::string(kCheckerPath) + "?post_id=7&name";
  const std::string page = std::string(kPagePath) + "?act=ST&t=7&f=1&st=2&s=";
  struct Case {
    std::string target;
    std::string host;
    std::string headers;
    const char* status;
  };
  const Case cases[] = {
      // A rebound or foreign name, with or without the page's own origin.
      {checker, "attacker.example", "Origin: http://attacker.example\r\n", "403"},
      {checker, "attacker.example:" + port, "", "403"},
      {checker, "127.0.0.1", "", "403"},
      {checker, "", "", "403"},
      // A page of another site, by its origin or by what the browser says.
      {checker, "127.0.0.1:" + port, "Origin: http://attacker.example\r\n", "403"},
      {checker, "127.0.0.1:" + port, "Origin: null\r\n", "403"},
      {checker, "localhost:" + port, "Sec-Fetch-Site: cross-site\r\n", "403"},
      {page, "127.0.0.1:" + port, "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n",
       "403"},
      // Two Host lines are one too many.
      {checker, "127.0.0.1:" + port, "Host: attacker.example\r\n", "403"},
      // The program itself, and the browser opening the address the program gave it.
      {checker, "127.0.0.1:" + port, "", "200"},
      {page, "127.0.0.1:" + port,
       "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n", "302"},
      {page, "LOCALHOST:" + port, "Origin: http://localhost:" + port + "\r\n", "302"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " | " + c.headers);
    const size_t asked = forum_.Requests().size();
    RawClient client(bridge_->port());
    const std::string host = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
    ASSERT_TRUE(client.Send("GET " + c.target + " HTTP/1.1\r\n" + host + c.headers + "\r\n"));
    const std::string status = StatusLine(client);
    EXPECT_EQ(status.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << status;
    if (std::string(c.status) == "403") {
      EXPECT_EQ(forum_.Requests().size(), asked) << "the forum was asked";
    }
  }
}

TEST_F(BridgeFaults, RequestHeadsAreBoundedAndTheirMemoryWithThem) {
  Start();
  const long before = StatusKb(bridge_->pid(), "VmHWM");
  ASSERT_GT(before, 0);
  struct Case {
    const char* name;
    std::string head;   // sent first,
    std::string piece;  // then this, so many times, while the bridge takes it,
    int times;
    std::string tail;  // then this, to end the head
    const char* status;
  };
  const std::string line = "GET " + std::string(kCheckerPath) + "?post_id=x&name HTTP/1.1\r\n";
  const std::string host = "Host: " + Host() + "\r\n";
  std::string short_lines;
  for (int i = 0; i < 100'000; ++i) short_lines += "A: b\r\n";
  const Case cases[] = {
      {"a 512 MiB header line", line + host + "X-Big: ", std::string(1 << 20, 'a'), 512, "\r\n\r\n",
       "431"},
      {"ten million short header lines", line + host, short_lines, 100, "\r\n", "431"},
      {"a 9 KiB request line", "GET /checker?post_id=x&name&" + std::string(9 << 10, 'a'), "", 0,
       " HTTP/1.1\r\n" + host + "\r\n", "414"},
      {"70 KiB of headers",
       line + host + "X-A: " + std::string(35 << 10, 'a') +
           "\r\nX-B: " + std::string(35 << 10, 'a') + "\r\n",
       "", 0, "\r\n", "431"},
      {"60 KiB of headers", line + host + "X-A: " + std::string(60 << 10, 'a') + "\r\n", "", 0,
       "\r\n", "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(bridge_->port());
    ASSERT_TRUE(client.connected());
    bool taken = client.Send(c.head);
    for (int i = 0; i < c.times && taken; ++i) taken = client.Send(c.piece);
    if (taken) client.Send(c.tail);
    const std::string status = StatusLine(client);
    EXPECT_EQ(status.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << status;
  }
  const long after = StatusKb(bridge_->pid(), "VmHWM");
  std::printf("peak memory: %ld kB before, %ld kB after\n", before, after);
  EXPECT_LT(after - before, 16 * 1024) << "kB";
}

TEST_F(BridgeFaults, ARequestWithABodyIsRefusedAtOnce) {
  Start();
  const std::string target = std::string(kCheckerPath) + "?post_id=5&name";
  // Each body is begun and never ended: it would hold its thread.
  const char* const heads[] = {"Content-Length: 1000000\r\n", "Transfer-Encoding: chunked\r\n"};
  for (const char* head : heads) {
    SCOPED_TRACE(head);
    RawClient client(bridge_->port());
    ASSERT_TRUE(client.Send(Request(target, head) + "10\r\nabc"));
    EXPECT_EQ(StatusLine(client).substr(0, 12), "HTTP/1.1 413");
    client.Read(3s);
    EXPECT_TRUE(client.closed());
  }
  RawClient empty(bridge_->port());
  ASSERT_TRUE(empty.Send(Request(target, "Content-Length: 0\r\n")));
  EXPECT_EQ(StatusLine(empty).substr(0, 12), "HTTP/1.1 200");
}

}  // namespace
