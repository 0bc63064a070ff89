// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "answer_table.h"
#include "core/text.h"
#include "site/checker.h"
#include "support/loopback_server.h"
#include "support/raw_server.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::vector<std::string> SplitLines(const std::string& head) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Answers every request on the connection it came on.
void AnswerOk(Connection& c) {
  if (c.Send(kOk)) c.KeepOpen();
}

// The request line and the complete set of header lines of a request for `path`.
void ExpectExactRequest(const std::string& head, int port, const std::string& path) {
  std::vector<std::string> lines = SplitLines(head);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "GET " + path + " HTTP/1.1");
  std::multiset<std::string> headers(lines.begin() + 1, lines.end());
  std::multiset<std::string> expected = {
      "Host: 127.0.0.1:" + std::to_string(port),
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
      "Accept: text/html, */*",
  };
  EXPECT_EQ(headers, expected) << head;
}

TEST(HttpClient, SendsExactlyTheRequestLineAndHeaders) {
  RawServer server(AnswerOk);
  HttpClient client;
  EXPECT_EQ(client.Get(server.Url("/forums/post_test.php?post_id=777&how_many")), "ok");
  std::vector<std::string> heads = server.Heads();
  ASSERT_EQ(heads.size(), 1u);
  ExpectExactRequest(heads[0], server.port(), "/forums/post_test.php?post_id=777&how_many");
}

TEST(HttpClient, SendsCheckerAddressesUnchanged) {
  RawServer server(AnswerOk);
  HttpClient client;
  SSetupInfo setup{};
  SetField(setup.checker_url, server.Url("/a/../c.php?"));
  SetField(setup.checker_post_var, "post_id");
  SetField(setup.replies_key, "how_many");
  EXPECT_EQ(client.Get(CheckerCountUrl(setup, -7)), "ok");
  std::vector<std::string> heads = server.Heads();
  ASSERT_EQ(heads.size(), 1u);
  // Two question marks in a row, the dot segments kept, the sign as sent.
  ExpectExactRequest(heads[0], server.port(), "/a/../c.php??post_id=-7&how_many");
}

TEST(HttpClient, KeepsTheConnectionAliveBetweenRequests) {
  RawServer server(AnswerOk);
  HttpClient client;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.Get(server.Url("/x?" + std::to_string(i))), "ok");
  EXPECT_EQ(server.Heads().size(), 5u);
  EXPECT_EQ(server.Connections(), 1);
}

// Saves and restores the environment variables a test changes.
class EnvironmentGuard {
 public:
  void Set(const char* name, const std::string& value) {
    Remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Remember(name);
    ::unsetenv(name);
  }
  ~EnvironmentGuard() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void Remember(const char* name) {
    if (saved_.count(name)) return;
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(HttpClient, IgnoresProxiesNamedInTheEnvironment) {
  RawServer server(AnswerOk);
  RawServer proxy(AnswerOk);  // a would-be proxy that would answer if used
  const std::string dead = "http://127.0.0.1:" + std::to_string(RefusingLoopbackPort());
  EnvironmentGuard env;
  env.Unset("no_proxy");
  env.Unset("NO_PROXY");

  // First show that the environment would be obeyed by a client left at curl's
  // defaults: the request goes to the proxy, in absolute form.
  env.Set("http_proxy", proxy.Url(""));
  {
    CURL* plain = curl_easy_init();
    ASSERT_NE(plain, nullptr);
    curl_easy_setopt(plain, CURLOPT_URL, server.Url("/via").c_str());
    curl_easy_setopt(
        plain, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    EXPECT_EQ(curl_easy_perform(plain), CURLE_OK);
    curl_easy_cleanup(plain);
    ASSERT_EQ(proxy.Heads().size(), 1u);
    EXPECT_EQ(SplitLines(proxy.Heads()[0])[0], "GET " + server.Url("/via") + " HTTP/1.1");
    EXPECT_TRUE(server.Heads().empty());
  }

  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env.Set(name, dead);
  }
  HttpClient client;
  EXPECT_EQ(client.Get(server.Url("/direct?a&b")), "ok");
  std::vector<std::string> heads = server.Heads();
  ASSERT_EQ(heads.size(), 1u);
  ExpectExactRequest(heads[0], server.port(), "/direct?a&b");
  EXPECT_EQ(proxy.Heads().size(), 1u);  // only the request of the plain handle above
}

class HttpClientStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (res.status != 204)
        res.set_content("body of " + std::string(req.matches[1]), "text/plain");
    });
    server_.server.Get(R"(/redirect/(\d+))",
                       [](const httplib::Request& req, httplib::Response& res) {
                         res.status = std::stoi(req.matches[1]);
                         res.set_header("Location", "/target");
                         res.set_content("moved", "text/plain");
                       });
    server_.server.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
      ++target_hits_;
      res.set_content("target", "text/plain");
    });
    server_.server.Get("/nul", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("\0a\0b\0", 5), "text/plain");
    });
    server_.server.Get("/answer", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(CountAnswerTable().at(std::stoul(req.get_param_value("i"))).body,
                      "text/plain");
    });
    server_.server.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'b'), "text/plain");
    });
    server_.server.Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
      size_t n = std::stoul(req.get_param_value("n"));
      res.set_chunked_content_provider("text/plain", [n](size_t offset, httplib::DataSink& sink) {
        if (offset >= n) {
          sink.done();
          return true;
        }
        std::string piece(std::min<size_t>(n - offset, 700), 'c');
        return sink.write(piece.data(), piece.size());
      });
    });
    server_.Start();
  }

  HttplibServer server_;
  std::atomic<int> target_hits_{0};
};

TEST_F(HttpClientStatus, SuccessStatusesGiveTheBody) {
  HttpClient client;
  EXPECT_EQ(client.Get(server_.Url("/status/200")), "body of 200");
  EXPECT_EQ(client.Get(server_.Url("/status/201")), "body of 201");
  EXPECT_EQ(client.Get(server_.Url("/status/299")), "body of 299");
}

TEST_F(HttpClientStatus, NoContentIsASuccessWithAnEmptyBody) {
  HttpClient client;
  std::string body = client.Get(server_.Url("/status/204"));
  EXPECT_EQ(body, "");
  // The readers then decide: no such post for the add command, gone for the listener.
  EXPECT_EQ(ReadTitleAnswer(body), std::nullopt);
  EXPECT_EQ(ReadAddCountAnswer(body), std::nullopt);
  EXPECT_EQ(ReadListenerCountAnswer(body, 5).change, CountChange::kGone);
}

TEST_F(HttpClientStatus, StatusesOutside200To299Fail) {
  HttpClient client;
  for (const char* status : {"404", "500", "300", "400", "503"}) {
    EXPECT_THROW(client.Get(server_.Url(std::string("/status/") + status)), HttpError) << status;
  }
  // The client goes on working after failures.
  EXPECT_EQ(client.Get(server_.Url("/status/200")), "body of 200");
}

TEST_F(HttpClientStatus, RedirectsFailAndAreNotFollowed) {
  HttpClient client;
  for (const char* status : {"301", "302", "303", "307", "308"}) {
    EXPECT_THROW(client.Get(server_.Url(std::string("/redirect/") + status)), HttpError) << status;
  }
  EXPECT_EQ(target_hits_.load(), 0);
}

TEST_F(HttpClientStatus, BodyWithNulBytesComesBackWhole) {
  HttpClient client;
  EXPECT_EQ(client.Get(server_.Url("/nul")), std::string("\0a\0b\0", 5));
}

TEST_F(HttpClientStatus, BodyOverTheCapFails) {
  HttpClient client(milliseconds(10000), milliseconds(30000), 1000);
  EXPECT_EQ(client.Get(server_.Url("/big?n=1000")).size(), 1000u);
  EXPECT_THROW(client.Get(server_.Url("/big?n=1001")), HttpError);
  EXPECT_EQ(client.Get(server_.Url("/chunked?n=1000")).size(), 1000u);
  EXPECT_THROW(client.Get(server_.Url("/chunked?n=1001")), HttpError);
  EXPECT_THROW(client.Get(server_.Url("/chunked?n=50000")), HttpError);
  EXPECT_EQ(client.Get(server_.Url("/big?n=3")), "bbb");
}

TEST_F(HttpClientStatus, DefaultCapIsOneMebibyte) {
  HttpClient client;
  EXPECT_EQ(client.Get(server_.Url("/big?n=1048576")).size(), 1048576u);
  EXPECT_THROW(client.Get(server_.Url("/big?n=1048577")), HttpError);
  EXPECT_EQ(client.Get(server_.Url("/chunked?n=1048576")).size(), 1048576u);
  EXPECT_THROW(client.Get(server_.Url("/chunked?n=1048577")), HttpError);
}

// The checker's count answers through a real server, read by both readers.
class CountAnswersOverHttp : public HttpClientStatus,
                             public ::testing::WithParamInterface<size_t> {};

TEST_P(CountAnswersOverHttp, BothReaders) {
  const CountAnswerCase c = CountAnswerTable()[GetParam()];
  HttpClient client;
  std::string body = client.Get(server_.Url("/answer?i=" + std::to_string(GetParam())));
  EXPECT_EQ(body, c.body);
  EXPECT_EQ(ReadAddCountAnswer(body), c.add);
  ListenerReading reading = ReadListenerCountAnswer(body, 0);
  EXPECT_EQ(reading.change, c.listener);
  if (reading.change != CountChange::kNone) {
    EXPECT_EQ(reading.replies, c.listener_store);
  }
}

INSTANTIATE_TEST_SUITE_P(CheckerAnswers, CountAnswersOverHttp,
                         ::testing::Range<size_t>(0, CountAnswerTable().size()),
                         [](const auto& param_info) {
                           return CountAnswerTable()[param_info.param].name;
                         });

TEST(HttpClient, RefusedConnectionFails) {
  HttpClient client;
  EXPECT_THROW(client.Get("http://127.0.0.1:" + std::to_string(RefusingLoopbackPort()) + "/x"),
               HttpError);
}

TEST(HttpClient, ServerThatNeverAnswersFailsAtTheTimeLimit) {
  RawServer server([](Connection& c) { c.WaitForClientToGo(); });
  HttpClient client(milliseconds(2000), milliseconds(300));
  auto start = Clock::now();
  EXPECT_THROW(client.Get(server.Url("/never")), HttpError);
  auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, milliseconds(250));
  EXPECT_LT(elapsed, milliseconds(5000));
}

// The window abandons an add at exit: the request under way must end at once,
// not at the time limit, and a cancel that comes first stops the request too.
TEST(HttpClient, CancelEndsTheRequestUnderWayAndLaterOnesUntilCleared) {
  std::atomic<bool> hold{true};
  RawServer server([&](Connection& c) {
    while (hold.load()) {
      if (!c.Pause(milliseconds(5))) return;
    }
    AnswerOk(c);
  });
  HttpClient client;  // the program's own limits: 10 s to connect, 30 s in all
  std::atomic<bool> failed{false};
  std::thread asker([&] {
    try {
      client.Get(server.Url("/held"));
    } catch (const HttpError&) {
      failed.store(true);
    }
  });
  while (server.Heads().empty()) std::this_thread::sleep_for(milliseconds(1));
  const auto cancelled = Clock::now();
  client.Cancel();
  asker.join();
  EXPECT_TRUE(failed.load());
  EXPECT_LT(Clock::now() - cancelled, milliseconds(2000)) << "not at once";

  hold.store(false);
  EXPECT_THROW(client.Get(server.Url("/after")), HttpError) << "still cancelled";
  EXPECT_EQ(server.Heads().size(), 1u) << "a cancelled client sends nothing";
  client.ClearCancel();
  EXPECT_EQ(client.Get(server.Url("/cleared")), "ok");
}

TEST(HttpClient, ServerThatStopsInTheMiddleOfTheBodyFails) {
  RawServer server([](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcde");  // then closes
  });
  HttpClient client;
  EXPECT_THROW(client.Get(server.Url("/short")), HttpError);
}

TEST(HttpClient, ServerThatClosesWithoutAnAnswerFails) {
  RawServer server([](Connection&) {});
  HttpClient client;
  EXPECT_THROW(client.Get(server.Url("/nothing")), HttpError);
}

TEST(HttpClient, UnreadableReplyFails) {
  RawServer server([](Connection& c) { c.Send("garbage without a status line\r\n\r\n12"); });
  HttpClient client;
  EXPECT_THROW(client.Get(server.Url("/garbage")), HttpError);
}

TEST(HttpClient, BodyEndedByClosingTheConnectionIsAnAnswer) {
  RawServer server([](Connection& c) { c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n12"); });
  HttpClient client;
  EXPECT_EQ(client.Get(server.Url("/close")), "12");
}

TEST(HttpClient, ContentEncodingIsNotDecoded) {
  const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
  RawServer server([&](Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\n" + gzip_bytes);
  });
  HttpClient client;
  EXPECT_EQ(client.Get(server.Url("/gz")), gzip_bytes);
}

// The bridge's requests: options for one request, and the headers it keeps.
TEST(HttpClient, FetchOptionsHoldForOneRequestAndAFewHeadersComeBack) {
  const std::string gzip_bytes(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\x4b\x49\x4d\xce\x4f\x49\x4d\x01\x00"
      "\xf6\x9a\xf0\x1a\x07\x00\x00\x00",
      27);
  RawServer server([&](Connection& c) {
    if (c.Send("HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nETag: W/\"1\"\r\n"
               "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nRetry-After:  7 \r\n"
               "Date: Mon, 07 Nov 1994 08:49:37 GMT\r\nContent-Encoding: gzip\r\n"
               "Content-Length: 27\r\n\r\n" +
               gzip_bytes)) {
      c.KeepOpen();
    }
  });
  HttpClient client;
  const HttpReply reply =
      client.Fetch(server.Url("/a"), FetchOptions{{"If-None-Match: W/\"0\""}, true});
  EXPECT_EQ(reply.status, 301);
  EXPECT_EQ(reply.body, "decoded");
  EXPECT_EQ(reply.redirect_to, server.Url("/elsewhere"));
  EXPECT_EQ(reply.etag, "W/\"1\"");
  EXPECT_EQ(reply.last_modified, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(reply.retry_after, "7");
  EXPECT_EQ(HttpClient::ParseDate(reply.date), 784198177);
  // The next plain request is the program's own again, byte for byte.
  EXPECT_EQ(client.Fetch(server.Url("/b")).body, gzip_bytes);
  const std::vector<std::string> heads = server.Heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_NE(heads[0].find("\r\nIf-None-Match: W/\"0\"\r\n"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("\r\nAccept-Encoding: "), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("gzip"), std::string::npos) << heads[0];
  ExpectExactRequest(heads[1], server.port(), "/b");
  // A header line that would make two of one is not sent at all.
  EXPECT_THROW(client.Fetch(server.Url("/c"), FetchOptions{{"X: a\r\nHost: evil"}, false}),
               HttpError);
  EXPECT_EQ(server.Heads().size(), 2u);
  EXPECT_EQ(HttpClient::ParseDate("not a date"), std::nullopt);
}

TEST(HttpClient, OtherSchemesAndBadAddressesFail) {
  HttpClient client;
  EXPECT_THROW(client.Get("file:///etc/hostname"), HttpError);
  EXPECT_THROW(client.Get("ftp://127.0.0.1:" + std::to_string(RefusingLoopbackPort()) + "/"),
               HttpError);
  EXPECT_THROW(client.Get(""), HttpError);
  EXPECT_THROW(client.Get("http://"), HttpError);
}

}  // namespace
