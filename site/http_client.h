// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Every failure of a request: no connection, a broken or unreadable transfer, a
// status outside 200-299, a redirect, a time limit run out, an oversized answer.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
