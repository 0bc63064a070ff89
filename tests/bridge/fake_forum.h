// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A forum on 127.0.0.1 in the two shapes the bridge reads, written from their
// documented fields: Discourse's topic JSON at /t/{id}.json, and a phpBB-like
// topic page at /viewtopic.php?t={id}. A topic can be set to answer a status,
// to answer slowly, to send more than any cap, or to send a page as given.
// Topics of discourse() (a whole Discourse model, posts and topic list) answer
// where Set's do not. /moved/... redirects to /..., /away/... to the same path
// on "localhost".

#include <httplib.h>

#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp1251.h"
#include "support/fake_discourse.h"
#include "support/loopback_server.h"

class FakeForum {
 public:
  // How a topic page declares its character set.
  enum class PageCharset { kHeaderCp1251, kMetaCp1251, kUtf8 };

  struct Topic {
    std::string title;  // UTF-8
    int64_t posts_count = 1;
    int64_t highest_post_number = 1;
    int status = 200;
    std::chrono::milliseconds delay{0};
    size_t huge = 0;  // when set, a chunked body of this many bytes
    PageCharset charset = PageCharset::kHeaderCp1251;
    std::string raw_page = {};  // when set, the topic page as it is, in UTF-8
  };

  FakeForum() {
    server_.server.Get(
        R"(/t/(\d+)(/\d+)?\.json)", [this](const httplib::Request& req, httplib::Response& res) {
          if (!Known(req)) return Model(req, res);
          Answer(req, res, [](const Topic& t, httplib::Response& r) {
            // One regular post for each that posts_count counts.
            nlohmann::json stream = nlohmann::json::array();
            nlohmann::json posts = nlohmann::json::array();
            for (int64_t i = 1; i <= t.posts_count; ++i) {
              stream.push_back(i);
              posts.push_back({{"id", i}, {"post_number", i}, {"post_type", 1}});
            }
            nlohmann::json body = {{"title", t.title},
                                   {"fancy_title", "not this one"},
                                   {"posts_count", t.posts_count},
                                   {"highest_post_number", t.highest_post_number},
                                   {"post_stream", {{"posts", posts}, {"stream", stream}}}};
            r.set_content(body.dump(), "application/json; charset=utf-8");
          });
        });
    server_.server.Get(
        R"(/t/\d+/posts\.json|/latest\.json)",
        [this](const httplib::Request& req, httplib::Response& res) { Model(req, res); });
    server_.server.Get(
        R"(/(moved|away)(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
          Note(req);
          const std::string host = req.matches[1] == "moved" ? "127.0.0.1" : "localhost";
          const std::string query = req.target.substr(req.path.size());
          res.status = 301;
          res.set_header("Location", "http://" + host + ":" + std::to_string(server_.port()) +
                                         std::string(req.matches[2]) + query);
        });
    server_.server.Get("/viewtopic.php",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         Answer(req, res, [](const Topic& t, httplib::Response& r) { Page(t, r); });
                       });
    server_.Start();
  }
  ~FakeForum() {
    stopping_ = true;
    server_.Stop();
  }

  std::string Url(const std::string& path = "") const { return server_.Url(path); }
  int port() const { return server_.port(); }

  void Set(int32_t id, const Topic& topic) {
    std::lock_guard lock(mutex_);
    topics_[id] = topic;
  }
  void Grow(int32_t id, int64_t posts, int64_t highest) {
    std::lock_guard lock(mutex_);
    topics_[id].posts_count = posts;
    topics_[id].highest_post_number = highest;
  }
  FakeDiscourse& discourse() { return discourse_; }
  // The next `count` requests are answered 429 with Retry-After: `seconds`.
  void SlowDown(int seconds, int count = 1) {
    std::lock_guard lock(mutex_);
    retry_after_ = seconds;
    slow_downs_ = count;
  }
  // Every answer of discourse() gzipped, whatever the request asked for.
  void GzipAlways(bool on) { gzip_always_ = on; }
  // The Accept-Encoding of each request, in order.
  std::vector<std::string> Encodings() const {
    std::lock_guard lock(mutex_);
    return encodings_;
  }

  // The request targets, and the User-Agent of each, in order.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> UserAgents() const {
    std::lock_guard lock(mutex_);
    return agents_;
  }

 private:
  void Note(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    requests_.push_back(req.target);
    agents_.push_back(req.get_header_value("User-Agent"));
    encodings_.push_back(req.get_header_value("Accept-Encoding"));
  }

  bool Known(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    return topics_.count(std::atoi(std::string(req.matches[1]).c_str())) > 0;
  }

  // An answer of the Discourse model, as its server would send it.
  void Model(const httplib::Request& req, httplib::Response& res) {
    Note(req);
    {
      std::lock_guard lock(mutex_);
      if (slow_downs_ > 0) {
        --slow_downs_;
        res.status = 429;
        res.set_header("Retry-After", std::to_string(retry_after_));
        res.set_content(R"({"errors":["You’ve performed this action too many times."]})",
                        "application/json");
        return;
      }
    }
    const FakeDiscourse::Answer answer =
        discourse_.Get(req.target, req.get_header_value("If-None-Match"));
    res.status = answer.status;
    res.set_header("Date", answer.date);
    if (!answer.etag.empty()) res.set_header("ETag", answer.etag);
    if (answer.status == 304) return;
    if (gzip_always_) {
      std::string packed;
      httplib::detail::gzip_compressor gzip;
      gzip.compress(answer.body.data(), answer.body.size(), true,
                    [&packed](const char* data, size_t n) {
                      packed.append(data, n);
                      return true;
                    });
      res.set_header("Content-Encoding", "gzip");
      // A type that the library would not compress again on its own.
      res.set_content(packed, "application/octet-stream");
      return;
    }
    res.set_content(answer.body, "application/json; charset=utf-8");
  }

  template <typename Write>
  void Answer(const httplib::Request& req, httplib::Response& res, Write write) {
    Topic topic;
    bool known = false;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.target);
      agents_.push_back(req.get_header_value("User-Agent"));
      encodings_.push_back(req.get_header_value("Accept-Encoding"));
      const std::string id =
          req.matches.size() > 1 ? std::string(req.matches[1]) : req.get_param_value("t");
      const auto it = topics_.find(std::atoi(id.c_str()));
      known = it != topics_.end();
      if (known) topic = it->second;
    }
    // Slow: the answer waits, in short steps so that a test's end is not held.
    for (auto end = std::chrono::steady_clock::now() + topic.delay;
         !stopping_ && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!known || topic.status != 200) {
      res.status = known ? topic.status : 404;
      res.set_content(R"({"errors":["The requested URL or resource could not be found."]})",
                      "application/json");
      return;
    }
    if (topic.huge > 0) {
      const size_t n = topic.huge;
      res.set_chunked_content_provider(
          "application/json", [n](size_t offset, httplib::DataSink& sink) {
            if (offset >= n) {
              sink.done();
              return true;
            }
            const std::string piece(std::min<size_t>(n - offset, 16384), ' ');
            return sink.write(piece.data(), piece.size());
          });
      return;
    }
    write(topic, res);
  }

  static std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '&') {
        out += "&amp;";
      } else if (c == '<') {
        out += "&lt;";
      } else if (c == '"') {
        out += "&quot;";
      } else {
        out += c;
      }
    }
    return out;
  }

  // What cp1251 cannot hold goes into a cp1251 page as a numeric reference.
  static std::string Cp1251Html(const std::string& utf8) {
    std::string out;
    for (char32_t cp : QString::fromStdString(utf8).toUcs4()) {
      const QString one = QString::fromUcs4(&cp, 1);
      const std::string bytes = platform::ToCp1251(one);
      out += bytes == "?" && cp != '?' ? "&#" + std::to_string(cp) + ";" : bytes;
    }
    return out;
  }

  static void Page(const Topic& t, httplib::Response& res) {
    if (!t.raw_page.empty()) {
      res.set_content(t.raw_page, "text/html; charset=UTF-8");
      return;
    }
    const bool utf8 = t.charset == PageCharset::kUtf8;
    std::string head = "<!DOCTYPE html><html><head>";
    if (t.charset == PageCharset::kMetaCp1251) {
      head += "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\">";
    }
    const std::string title = Escape(t.title);
    std::string page = head + "<title>" + title + " - Forum</title></head><body>\n" +
                       "<h2 class=\"topic-title\"><a href=\"./viewtopic.php?t=1\">" + title +
                       "</a></h2>\n<div class=\"pagination\">\n\t" + std::to_string(t.posts_count) +
                       " posts\n</div>\n</body></html>\n";
    if (!utf8) page = Cp1251Html(page);
    const char* type = t.charset == PageCharset::kHeaderCp1251 ? "text/html; charset=windows-1251"
                       : utf8                                  ? "text/html; charset=UTF-8"
                                                               : "text/html";
    res.set_content(page, type);
  }

  HttplibServer server_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> gzip_always_{false};
  FakeDiscourse discourse_;
  mutable std::mutex mutex_;
  std::map<int32_t, Topic> topics_;
  int retry_after_ = 0;
  int slow_downs_ = 0;
  std::vector<std::string> requests_;
  std::vector<std::string> agents_;
  std::vector<std::string> encodings_;
};
