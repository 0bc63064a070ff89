// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// What went wrong with a request, and the facts that say so to a user.
struct HttpFailure {
  enum class Kind {
    kOther,           // none of the below; `detail` says what
    kStatus,          // an answer with a status outside 200-299 that is no redirect
    kRedirect,        // a 3xx answer that names where to go (`location`)
    kHostNotFound,    // the name in the address does not resolve (`host`)
    kRefused,         // nothing accepts connections there (`host`)
    kConnectTimeout,  // no connection within `limit`
    kTimeout,         // connected, but no whole answer within `limit`
    kTooLarge,        // the answer is longer than `max_body`
    kCertificate,     // the site's certificate was not accepted (`detail`)
    kTls,             // no secure connection could be made (`detail`)
    kBroken,          // the connection ended before the whole answer
    kBadAddress,      // the address is malformed or not http:// or https://
    kCancelled,       // Cancel() ended it
  };
  Kind kind = Kind::kOther;
  long status = 0;       // kStatus, kRedirect
  std::string location;  // kRedirect: where it points, absolute, as sent
  std::string host;      // the address's host, where known
  std::chrono::milliseconds limit{0};
  std::size_t max_body = 0;
  std::string detail;  // libcurl's own words, English
};

// Every failure of a request: no connection, a broken or unreadable transfer, a
// status outside 200-299, a redirect, a time limit run out, an oversized answer.
// what() is a short English line for logs; failure() holds the facts.
class HttpError : public std::runtime_error {
 public:
  explicit HttpError(const std::string& message) : std::runtime_error(message) {
    failure_.detail = message;
  }
  HttpError(const std::string& message, HttpFailure failure)
      : std::runtime_error(message), failure_(std::move(failure)) {}
  const HttpFailure& failure() const { return failure_; }

 private:
  HttpFailure failure_;
};

// The limits of one client. The time limits bound a server that accepts and
// never answers, so that neither the window nor the exit waits for ever; the
// size cap bounds the memory an answer can take.
struct HttpLimits {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds timeout{30000};  // the whole request, connection included
  std::size_t max_body = std::size_t{1} << 20;
};

// What a server answered, whatever its status.
struct HttpReply {
  long status = 0;
  std::string content_type;  // as sent; empty when the answer named none
  std::string body;
  // A redirect's target as an absolute address (not followed), and a few
  // headers as sent (each cut to 1 KiB); empty when the answer had none.
  // (Initialised here, so that {status, type, body} still says it all.)
  std::string redirect_to{};
  std::string etag{};
  std::string last_modified{};
  std::string retry_after{};
  std::string date{};
};

// What one request may add to the client's fixed behaviour. The program's
// own requests use none of it; the checker bridge asks a forum this way.
struct FetchOptions {
  // Further request headers, "Name: value" each, without line breaks.
  std::vector<std::string> headers;
  // Accept-Encoding with every encoding this libcurl decodes; the body then
  // arrives decoded (and the size cap counts the decoded bytes).
  bool decode = false;
};

// A blocking HTTP GET client on one reused libcurl easy handle (so connections
// are kept alive between requests); one thread uses it. Sends exactly the
// headers Accept "text/html, */*" and User-Agent "Mozilla/3.0 (compatible; Indy
// Library)" over HTTP/1.1; never uses a proxy (whatever the environment says),
// cookies or credentials; never follows a redirect.
class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds connect_timeout = HttpLimits().connect_timeout,
                      std::chrono::milliseconds timeout = HttpLimits().timeout,
                      std::size_t max_body = HttpLimits().max_body);
  explicit HttpClient(const HttpLimits& limits);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The reply body byte for byte (NUL bytes included); throws HttpError on any
  // failure, a status outside 200-299 and every redirect included.
  std::string Get(const std::string& url);

  // Safe from any thread while another one is in Get: the request under way
  // ends at once with HttpError, and so does every later one until
  // ClearCancel (so a cancel that comes just before the request still counts).
  void Cancel();
  void ClearCancel();

  // The same request, answered whatever its status: a redirect comes back as
  // its status, still not followed. Throws HttpError only when no whole answer
  // arrived (no connection, a broken transfer, a time limit, the size cap).
  HttpReply Fetch(const std::string& url);
  // The same with `options` for this request only; a header line with a
  // control character in it is refused with HttpError, unsent.
  HttpReply Fetch(const std::string& url, const FetchOptions& options);

  // The User-Agent of the requests from now on, in place of the default.
  void SetUserAgent(const std::string& user_agent);

  // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and the two older forms)
  // in seconds since 1970; nothing when it does not read as one.
  static std::optional<int64_t> ParseDate(const std::string& text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
