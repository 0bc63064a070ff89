#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A checker on 127.0.0.1 whose answers a test sets: per post, a title and a
// count answer (any bytes), or a status. Unknown posts get an empty body.
// Answers can be held back, as a slow server would.
class CheckerServer {
 public:
  CheckerServer() {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(100000);
    server_.Get("/forums/post_test.php",
                [this](const httplib::Request& req, httplib::Response& res) {
                  std::unique_lock lock(mutex_);
                  requests_.push_back(req.target);
                  const std::string post = req.get_param_value("post_id");
                  const bool title = req.has_param("name");
                  released_.wait(lock, [&] {
                    const bool held = (title ? hold_titles_ : hold_counts_) &&
                                      (!held_post_ || post == std::to_string(*held_post_));
                    return stopping_ || !held;
                  });
                  const int status = title ? status_ : count_status_;
                  if (status != 200) {
                    res.status = status;
                    return;
                  }
                  auto& table = title ? titles_ : counts_;
                  auto it = table.find(post);
                  res.set_content(it == table.end() ? std::string() : it->second, "text/plain");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~CheckerServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string checker_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/forums/post_test.php";
  }
  void SetPost(int post_id, const std::string& title, const std::string& count) {
    std::lock_guard lock(mutex_);
    titles_[std::to_string(post_id)] = title;
    counts_[std::to_string(post_id)] = count;
  }
  void SetCount(int post_id, const std::string& count) {
    std::lock_guard lock(mutex_);
    counts_[std::to_string(post_id)] = count;
  }
  // The status of every answer, or of the count answers only.
  void SetStatus(int status) {
    std::lock_guard lock(mutex_);
    status_ = count_status_ = status;
  }
  void SetCountStatus(int status) {
    std::lock_guard lock(mutex_);
    count_status_ = status;
  }
  // Title and count answers (of every post, or of `post_id` only) wait until
  // released; each request is in requests() while it waits. false lets the
  // waiting ones go.
  void Hold(bool titles, bool counts, std::optional<int> post_id = std::nullopt) {
    {
      std::lock_guard lock(mutex_);
      hold_titles_ = titles;
      hold_counts_ = counts;
      held_post_ = post_id;
    }
    released_.notify_all();
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool hold_titles_ = false, hold_counts_ = false, stopping_ = false;
  std::optional<int> held_post_;
  std::map<std::string, std::string> titles_, counts_;
  std::vector<std::string> requests_;
  int status_ = 200;
  int count_status_ = 200;
};
