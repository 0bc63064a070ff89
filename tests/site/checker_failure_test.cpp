// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/checker_failure.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "site/http_client.h"
#include "support/loopback_server.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"

namespace {

using std::chrono::milliseconds;

const char kQuery[] = "/forums/post_test.php?post_id=777&name";

// The failure of one checker question, or nullopt when it was answered.
std::optional<HttpFailure> FailureOf(HttpClient& client, const std::string& url) {
  try {
    client.Get(url);
  } catch (const HttpError& e) {
    return e.failure();
  }
  return std::nullopt;
}

// A raw server that answers every request with `reply`.
std::function<void(Connection&)> Answering(std::string reply) {
  return [reply = std::move(reply)](Connection& c) { c.Send(reply); };
}

// A TLS server whose certificate nobody signed: Debian's openssl tool with a
// key and certificate made for the test. Stops with the object.
class SelfSignedServer {
 public:
  explicit SelfSignedServer(const std::filesystem::path& folder) {
    const QString key = QString::fromStdString((folder / "key.pem").string());
    const QString cert = QString::fromStdString((folder / "cert.pem").string());
    QProcess make;
    make.start("openssl",
               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1", "-days", "1"});
    if (!make.waitForFinished(30000) || make.exitCode() != 0) return;
    server_.start("openssl",
                  {"s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"});
    // "ACCEPT 127.0.0.1:PORT" once it listens; a loaded machine may take its time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (port_ == 0 && server_.state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() < end) {
      server_.waitForReadyRead(100);
      while (server_.canReadLine()) {
        const QString line = QString::fromUtf8(server_.readLine()).trimmed();
        if (line.startsWith("ACCEPT ")) port_ = line.section(':', -1).toInt();
      }
    }
  }
  ~SelfSignedServer() {
    server_.kill();
    server_.waitForFinished(5000);
  }
  int port() const { return port_; }

 private:
  QProcess server_;
  int port_ = 0;
};

}  // namespace

// The recipes of a checker that fails: each over a real connection, with the
// reason the window and the log then give.
TEST(CheckerFailure, EachFailureOverTheWireHasItsOwnReason) {
  // The processes first, while this one has no other thread: a fork beside
  // threads is what the thread sanitizer does not allow.
  TempCurrentDir dir;
  SelfSignedServer tls(dir.path());
  ASSERT_NE(tls.port(), 0) << "openssl s_server did not start (Debian package openssl)";
  RawServer server_500(Answering(Reply(500, "oops")));
  RawServer to_https(Answering(
      Reply(301, "", "Location: https://forum.test/forums/post_test.php?post_id=777&name\r\n")));
  RawServer relative(Answering(Reply(302, "", "Location: /new/check.php?post_id=777&name\r\n")));
  RawServer elsewhere(Answering(Reply(307, "", "Location: https://other.test/\r\n")));
  RawServer hostile(Answering(Reply(303, "", "Location: http://x.test/\xD0\xB9\x1b[2J?a\r\n")));
  RawServer silent([](Connection& c) { c.WaitForClientToGo(); });
  RawServer big(Answering(Reply(200, std::string(1001, 'b'))));
  RawServer cut_short(
      [](Connection& c) { c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"); });
  const std::string refused = "http://127.0.0.1:" + std::to_string(RefusingLoopbackPort());
  const std::string here = relative.Url("");

  const struct {
    const char* name;
    std::string checker_url;  // row 6; the query adds kQuery's own part to it
    std::string reason;
  } cases[] = {
      {"status 500", server_500.Url("/forums/post_test.php"), "сайт ответил 500"},
      {"moved to https", to_https.Url("/forums/post_test.php"),
       "сайт ответил 301, перенаправление на https://forum.test/forums/post_test.php: укажите "
       "этот адрес в строке 6"},
      {"a relative redirect", relative.Url("/forums/post_test.php"),
       "сайт ответил 302, перенаправление на " + here +
           "/new/check.php: укажите этот адрес в строке 6"},
      {"a redirect elsewhere", elsewhere.Url("/forums/post_test.php"),
       "сайт ответил 307, перенаправление на https://other.test/: укажите этот адрес в строке 6"},
      {"a redirect with raw bytes", hostile.Url("/forums/post_test.php"),
       "сайт ответил 303, перенаправление на http://x.test/%D0%B9%1B[2J?a: укажите этот адрес в "
       "строке 6"},
      {"unknown host", "http://no-such-host.invalid/forums/post_test.php",
       "адрес no-such-host.invalid не найден"},
      {"nothing listens", refused + "/forums/post_test.php",
       "сайт 127.0.0.1 не принимает соединений"},
      {"never answers", silent.Url("/forums/post_test.php"), "нет ответа за 0,5 с"},
      {"over the cap", big.Url("/forums/post_test.php"), "ответ длиннее 1000 байт"},
      {"cut short", cut_short.Url("/forums/post_test.php"),
       "соединение оборвалось до конца ответа"},
      {"another scheme", "ftp://127.0.0.1/forums/post_test.php",
       "адрес в строке 6 неверен: нужен адрес http:// или https://"},
      {"self-signed certificate",
       "https://127.0.0.1:" + std::to_string(tls.port()) + "/forums/post_test.php",
       "сертификат сайта не принят: SSL certificate problem: self-signed certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(HttpLimits{milliseconds(2000), milliseconds(500), 1000});
    const std::string query = c.checker_url + "?post_id=777&name";
    const std::optional<HttpFailure> failure = FailureOf(client, query);
    ASSERT_TRUE(failure.has_value()) << "answered";
    EXPECT_EQ(CheckerFailureReason(*failure, query, c.checker_url), c.reason);
  }

  HttpClient cancelled;
  cancelled.Cancel();
  const std::string query = server_500.Url(kQuery);
  const std::optional<HttpFailure> failure = FailureOf(cancelled, query);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(CheckerFailureReason(*failure, query, server_500.Url("/forums/post_test.php")),
            "запрос отменён");
}

// What the facts alone decide: the limits as written, and the words around them.
TEST(CheckerFailure, ReasonsFromTheFacts) {
  using Kind = HttpFailure::Kind;
  const auto failure = [](Kind kind, auto&& fill) {
    HttpFailure f;
    f.kind = kind;
    f.host = "forum.example.org";
    fill(f);
    return f;
  };
  const struct {
    HttpFailure failure;
    const char* reason;
  } cases[] = {
      {failure(Kind::kTimeout, [](HttpFailure& f) { f.limit = milliseconds(30000); }),
       "нет ответа за 30 с"},
      {failure(Kind::kTimeout, [](HttpFailure& f) { f.limit = milliseconds(2500); }),
       "нет ответа за 2,5 с"},
      {failure(Kind::kConnectTimeout, [](HttpFailure& f) { f.limit = milliseconds(10000); }),
       "нет соединения с forum.example.org за 10 с"},
      {failure(Kind::kTooLarge, [](HttpFailure& f) { f.max_body = size_t{1} << 20; }),
       "ответ длиннее 1 МиБ"},
      {failure(Kind::kTooLarge, [](HttpFailure& f) { f.max_body = size_t{64} * 1024; }),
       "ответ длиннее 64 КиБ"},
      {failure(Kind::kTls, [](HttpFailure& f) { f.detail = "bad\r\nline"; }),
       "защищённое соединение не установлено: bad??line"},
      {failure(Kind::kStatus, [](HttpFailure& f) { f.status = 302; }), "сайт ответил 302"},
      {failure(Kind::kRedirect,
               [](HttpFailure& f) {
                 f.status = 301;
                 f.location = "https://new.test/<b>x</b>\"?t=1";
               }),
       "сайт ответил 301, перенаправление на https://new.test/%3Cb%3Ex%3C/b%3E%22?t=1: укажите "
       "этот адрес в строке 6"},
      {failure(Kind::kOther, [](HttpFailure& f) { f.detail = "Out of memory"; }),
       "ошибка сети: Out of memory"},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckerFailureReason(c.failure, "", ""), c.reason);
}

TEST(CheckerFailure, TheLogLineHoldsTimeTopicAddressAndReasonAndNoCredentials) {
  const platform::DateTime when = platform::EncodeDateTime(2026, 12, 22, 10, 15, 0);
  // The query stays out: a checker's address may hold a key of its own there.
  EXPECT_EQ(CheckerFailureLine(when, 777, "http://forum.test/c.php?post_id=777&how_many",
                               "сайт ответил 500"),
            "niteglaz: 2026-12-22 10:15:00: тема 777, "
            "http://forum.test/c.php: сайт ответил 500\n");
  EXPECT_EQ(CheckerFailureLine(when, 8, "https://forum.test/c.php?key=SECRET&post_id=8&how_many",
                               "сайт ответил 403"),
            "niteglaz: 2026-12-22 10:15:00: тема 8, https://forum.test/c.php: сайт ответил 403\n");
  // A name and password in row 6 stay out of the log; cp1251 goes as on the wire.
  EXPECT_EQ(CheckerFailureLine(when, 5, "https://me:secret@forum.test/\xF2.php?post_id=5&name",
                               "сайт ответил 404"),
            "niteglaz: 2026-12-22 10:15:00: тема 5, "
            "https://***@forum.test/%F2.php: сайт ответил 404\n");
}

TEST(CheckerFailure, UnansweredTopicsTakeTheCaseTheirNumberAsksFor) {
  EXPECT_EQ(UnansweredTopicsText(1, 1), "не ответили 1 из 1 темы");
  EXPECT_EQ(UnansweredTopicsText(2, 21), "не ответили 2 из 21 темы");
  EXPECT_EQ(UnansweredTopicsText(3, 11), "не ответили 3 из 11 тем");
  EXPECT_EQ(UnansweredTopicsText(1, 5), "не ответили 1 из 5 тем");
}
