#pragma once

// A checker script on 127.0.0.1 whose answers the test controls, post by post.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "site/loopback_server.h"

class FakeChecker {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  FakeChecker() {
    server_.server.Get(
        "/check", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
    server_.server.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++target_hits_;
      res.set_content("7", "text/plain");
    });
    server_.Start();
  }
  ~FakeChecker() {
    ReleaseAll();
    server_.Stop();
  }

  // The checker_url of this checker (post variable "post_id").
  std::string Url() const { return server_.Url("/check"); }

  void Answer(int post_id, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    replies_[post_id] = Reply{status, std::move(body)};
  }
  // A held post's request waits in the server until Release (or ReleaseAll).
  void Hold(int post_id) {
    std::lock_guard lock(mutex_);
    held_.insert(post_id);
  }
  void Release(int post_id) {
    std::lock_guard lock(mutex_);
    held_.erase(post_id);
    changed_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    released_all_ = true;
    changed_.notify_all();
  }

  // The post numbers asked for, in the order the requests arrived.
  std::vector<int> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  int Asked(int post_id) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (int id : log_) n += id == post_id;
    return n;
  }
  int TargetHits() const {
    std::lock_guard lock(mutex_);
    return target_hits_;
  }
  // Waits until the log holds at least `count` requests.
  bool WaitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return log_.size() >= count; });
  }
  // Waits until post_id has been asked for `times` times in all.
  bool WaitForAsked(int post_id, int times,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      int n = 0;
      for (int id : log_) n += id == post_id;
      return n >= times;
    });
  }
  // Every query's target, as received.
  std::vector<std::string> Targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    int post_id = std::stoi(req.get_param_value("post_id"));
    Reply reply;
    {
      std::unique_lock lock(mutex_);
      log_.push_back(post_id);
      targets_.push_back(req.target);
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_all_ || !held_.count(post_id); });
      auto it = replies_.find(post_id);
      if (it != replies_.end()) reply = it->second;
    }
    res.status = reply.status;
    if (reply.status / 100 == 3) res.set_header("Location", "/target");
    res.set_content(reply.body, "text/plain");
  }

  HttplibServer server_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Reply> replies_;
  std::set<int> held_;
  bool released_all_ = false;
  std::vector<int> log_;
  std::vector<std::string> targets_;
  int target_hits_ = 0;
};
