// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A checker script on 127.0.0.1 whose answers a test sets, post by post: a
// title and a count answer (any bytes), each with its status. A question with
// no answer set gets an empty body, as an unknown post would. Answers can be
// held back, as a slow server would hold them, and every request is logged as
// it arrives, a held one included.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_server.h"

class FakeChecker {
 public:
  // What a request asks: the title ("&name") or, for any other key, the count.
  enum Question { kTitle, kCount };

  FakeChecker() {
    server_.server.Get(kCheckerScriptPath, [this](const httplib::Request& req,
                                                  httplib::Response& res) { Serve(req, res); });
    server_.server.Get(kMovedPath, [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++redirects_followed_;
      res.set_content("7", "text/plain");
    });
    server_.Start();
  }
  ~FakeChecker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.Stop();
  }
  FakeChecker(const FakeChecker&) = delete;
  FakeChecker& operator=(const FakeChecker&) = delete;

  int port() const { return server_.port(); }
  // The checker_url; the post variable is "post_id", the title key "name".
  std::string CheckerUrl() const { return server_.CheckerUrl(); }

  // ---- Answers

  void SetPost(int post_id, std::string title, std::string count) {
    SetTitle(post_id, std::move(title));
    SetCount(post_id, std::move(count));
  }
  void SetTitle(int post_id, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    answers_[{post_id, kTitle}] = {status, std::move(body)};
  }
  void SetCount(int post_id, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    answers_[{post_id, kCount}] = {status, std::move(body)};
  }
  // From now on every answer (to `question` only, if given) has `status` in
  // place of its own; 200 gives each its own answer back. A redirect names a
  // place on this server that would answer, to show that it is not followed.
  void SetStatus(int status, std::optional<Question> question = std::nullopt) {
    std::lock_guard lock(mutex_);
    for (Question q : {kTitle, kCount}) {
      if (!question || *question == q) status_[q] = status;
    }
  }
  // How many requests came to the place that redirects name.
  int RedirectsFollowed() const {
    std::lock_guard lock(mutex_);
    return redirects_followed_;
  }

  // ---- Holding answers back

  // The answers about `post_id` (to `question` only, if given) wait in the
  // server until that hold is released.
  void Hold(int post_id, std::optional<Question> question = std::nullopt) {
    std::lock_guard lock(mutex_);
    holds_.insert({post_id, question});
  }
  // The answers to `question` about every post wait until ReleaseAll.
  void HoldEvery(Question question) {
    std::lock_guard lock(mutex_);
    holds_.insert({std::nullopt, question});
  }
  // Ends the hold that Hold(post_id, question) began.
  void Release(int post_id, std::optional<Question> question = std::nullopt) {
    {
      std::lock_guard lock(mutex_);
      holds_.erase({post_id, question});
    }
    changed_.notify_all();
  }
  // Ends every hold: every answer held goes, and none is held any more.
  void ReleaseAll() {
    {
      std::lock_guard lock(mutex_);
      holds_.clear();
    }
    changed_.notify_all();
  }
  // The post of the oldest request that waits now, if any.
  std::optional<int> HeldPost() const {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    return waiting_.front().post_id;
  }
  // Lets that request go alone; the holds stay for every request after it.
  void LetOneGo() {
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return;
      let_go_.insert(waiting_.front().ticket);
      waiting_.pop_front();
    }
    changed_.notify_all();
  }

  // ---- The log

  // Every request's target, as received, in order of arrival.
  std::vector<std::string> Targets() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> targets;
    for (const Request& request : log_) targets.push_back(request.target);
    return targets;
  }
  // The posts asked about (with `question` only, if given), in order of arrival.
  std::vector<int> Log(std::optional<Question> question = std::nullopt) const {
    std::lock_guard lock(mutex_);
    std::vector<int> posts;
    for (const Request& request : log_) {
      if (!question || request.question == *question) posts.push_back(request.post_id);
    }
    return posts;
  }
  int Asked(int post_id, std::optional<Question> question = std::nullopt) const {
    std::lock_guard lock(mutex_);
    return CountAsked(post_id, question);
  }
  // Waits until the log holds at least `count` requests.
  bool WaitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return log_.size() >= count; });
  }
  // Waits until `post_id` has been asked about `times` times in all.
  bool WaitForAsked(int post_id, int times,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit,
                             [&] { return CountAsked(post_id, std::nullopt) >= times; });
  }

 private:
  static constexpr char kMovedPath[] = "/forums/moved.php";
  // A hold that a test forgets ends by itself.
  static constexpr std::chrono::seconds kHoldLimit{60};

  struct Answer {
    int status = 200;
    std::string body;
  };
  struct Request {
    int post_id;
    Question question;
    std::string target;
  };
  struct Waiting {
    uint64_t ticket;
    int post_id;
  };
  using HoldKey = std::pair<std::optional<int>, std::optional<Question>>;

  // Caller holds mutex_.
  int CountAsked(int post_id, std::optional<Question> question) const {
    int n = 0;
    for (const Request& request : log_) {
      n += request.post_id == post_id && (!question || request.question == *question);
    }
    return n;
  }
  bool Held(int post_id, Question question) const {
    for (const auto& [post, asked] : holds_) {
      if ((!post || *post == post_id) && (!asked || *asked == question)) return true;
    }
    return false;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    const int post_id = std::atoi(req.get_param_value("post_id").c_str());
    const Question question = req.has_param("name") ? kTitle : kCount;
    Answer answer;
    {
      std::unique_lock lock(mutex_);
      log_.push_back({post_id, question, req.target});
      changed_.notify_all();
      if (Held(post_id, question)) {
        const uint64_t ticket = ++tickets_;
        waiting_.push_back({ticket, post_id});
        changed_.wait_for(lock, kHoldLimit, [&] {
          return stopping_ || let_go_.count(ticket) != 0 || !Held(post_id, question);
        });
        std::erase_if(waiting_, [&](const Waiting& w) { return w.ticket == ticket; });
        let_go_.erase(ticket);
      }
      if (auto it = answers_.find({post_id, question}); it != answers_.end()) answer = it->second;
      if (status_[question] != 200) answer = {status_[question], std::string()};
    }
    res.status = answer.status;
    if (answer.status / 100 == 3) res.set_header("Location", kMovedPath);
    res.set_content(answer.body, "text/plain");
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<int, Question>, Answer> answers_;
  int status_[2] = {200, 200};
  std::set<HoldKey> holds_;
  std::deque<Waiting> waiting_;
  std::set<uint64_t> let_go_;
  uint64_t tickets_ = 0;
  std::vector<Request> log_;
  int redirects_followed_ = 0;
  bool stopping_ = false;
  // Last: it stops before the rest goes.
  HttplibServer server_;
};
