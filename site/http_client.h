#pragma once

#include <memory>
#include <stdexcept>
#include <string>

// Every failure of a request: no connection, a broken or unreadable transfer, a
// status outside 200-299, a redirect, a time limit run out, an oversized answer.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A blocking HTTP GET client on one reused connection; one thread uses it.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The reply body byte for byte; throws HttpError on any failure.
  std::string Get(const std::string& url);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
