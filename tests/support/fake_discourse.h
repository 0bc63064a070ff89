// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A Discourse forum as an anonymous visitor sees it, without a server: topics
// whose posts are replies, small actions, moderator posts or whispers; posts
// deleted as Discourse deletes them (the topic's highest post number reset, so
// that the next post takes the deleted one's number); and the answers of
// /t/{id}.json, /t/{id}/{post_number}.json, /t/{id}/posts.json?post_ids[]=
// and /latest.json?page=N in the shape of a real capture (try.discourse.org's
// /t/57.json), with the fields the bridge reads and a few that it must not
// take for them. Every request is counted. Safe from several threads.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class FakeDiscourse {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string etag;
    std::string date;  // an HTTP date of the forum's clock
  };

  // A topic with its opening post and `replies` replies, bumped now.
  void AddTopic(int32_t id, const std::string& title, int replies = 0, int64_t category = 1) {
    std::lock_guard lock(mutex_);
    Topic& t = topics_[id];
    t = Topic{};
    t.id = id;
    t.title = title;
    t.category = category;
    for (int i = 0; i <= replies; ++i) AddPost(t, 1, "");
  }
  // A reply that a visitor sees; its post id.
  int64_t Reply(int32_t id) {
    std::lock_guard lock(mutex_);
    return AddPost(topics_.at(id), 1, "");
  }
  // A moderator's action as Discourse records it: a small action (type 3) with
  // its code, or an older forum's moderator post (type 2, no code).
  int64_t Action(int32_t id, const std::string& code, int type = 3) {
    std::lock_guard lock(mutex_);
    Topic& t = topics_.at(id);
    if (code == "pinned.enabled") t.pinned = true;
    if (code == "pinned.disabled") t.pinned = false;
    return AddPost(t, type, code);
  }
  int64_t Whisper(int32_t id) {
    std::lock_guard lock(mutex_);
    return AddPost(topics_.at(id), 4, "");
  }
  // The post removed, and the topic's highest numbers and last post time
  // worked out again from what is left, as Discourse does.
  void Delete(int64_t post_id) {
    std::lock_guard lock(mutex_);
    for (auto& [id, t] : topics_) {
      for (Post& p : t.posts) {
        if (p.id != post_id) continue;
        p.deleted = true;
        t.highest_staff = 0;
        t.highest = 0;
        for (const Post& q : t.posts) {
          if (q.deleted) continue;
          t.highest_staff = std::max(t.highest_staff, q.number);
          if (q.type != 4) t.highest = std::max(t.highest, q.number);
        }
        t.last_posted_at = LastPostedAt(t);
        return;
      }
    }
  }
  void Remove(int32_t id) {
    std::lock_guard lock(mutex_);
    topics_.erase(id);
  }
  void Unlist(int32_t id) {
    std::lock_guard lock(mutex_);
    topics_.at(id).visible = false;
  }
  // A category muted by default: the topic list leaves its topics out.
  void MuteCategory(int64_t category) {
    std::lock_guard lock(mutex_);
    muted_ = category;
  }
  // Answers carry ETag and honour If-None-Match.
  void SendEtags(bool on) {
    std::lock_guard lock(mutex_);
    etags_ = on;
  }
  // How many answers were 304 Not Modified.
  size_t NotModified() const {
    std::lock_guard lock(mutex_);
    return not_modified_;
  }
  // The forum clock, in ms since 1970; each post moves it a second on.
  int64_t Now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void Advance(int64_t ms) {
    std::lock_guard lock(mutex_);
    now_ += ms;
  }

  size_t Requests() const {
    std::lock_guard lock(mutex_);
    return log_.size();
  }
  std::vector<std::string> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

  // `target`: the path and query, as a request line has them.
  Answer Get(const std::string& target, const std::string& if_none_match = "") {
    std::lock_guard lock(mutex_);
    log_.push_back(target);
    Answer answer;
    answer.date = HttpDate(now_);
    std::optional<nlohmann::json> body = Render(target);
    if (!body) {
      answer.status = 404;
      answer.body = R"({"errors":["The requested URL or resource could not be found."]})";
      return answer;
    }
    answer.body = body->dump();
    if (etags_) {
      answer.etag = "W/\"" + std::to_string(std::hash<std::string>{}(answer.body)) + "\"";
      if (if_none_match == answer.etag) {
        ++not_modified_;
        answer.status = 304;
        answer.body.clear();
      }
    }
    return answer;
  }

  static std::string IsoTime(int64_t ms) {
    const tm parts = Utc(ms);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
  }
  static std::string HttpDate(int64_t ms) {
    const tm parts = Utc(ms);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
  }

 private:
  static tm Utc(int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
  }

  struct Post {
    int64_t id = 0;
    int64_t number = 0;
    int type = 1;
    std::string action;
    bool deleted = false;
    int64_t at = 0;
  };
  struct Topic {
    int32_t id = 0;
    std::string title;
    std::vector<Post> posts;
    int64_t highest = 0;        // what a visitor is told
    int64_t highest_staff = 0;  // where the next post's number comes from
    int64_t bumped_at = 0;
    int64_t last_posted_at = 0;
    int64_t category = 1;
    bool pinned = false;
    bool visible = true;
  };

  int64_t AddPost(Topic& t, int type, const std::string& action) {
    now_ += 1000;
    Post p{++last_post_id_, ++t.highest_staff, type, action, false, now_};
    t.posts.push_back(p);
    if (type != 4) t.highest = p.number;
    // Replies bump the topic; actions and whispers do not.
    if (type == 1) {
      t.bumped_at = now_;
      t.last_posted_at = now_;
    }
    return p.id;
  }

  static int64_t LastPostedAt(const Topic& t) {
    int64_t at = 0;
    for (const Post& p : t.posts) {
      if (!p.deleted && p.type == 1) at = std::max(at, p.at);
    }
    return at;
  }

  // What a visitor sees of a topic's posts, in order.
  static std::vector<const Post*> Visible(const Topic& t) {
    std::vector<const Post*> posts;
    for (const Post& p : t.posts) {
      if (!p.deleted && p.type != 4) posts.push_back(&p);
    }
    std::sort(posts.begin(), posts.end(),
              [](const Post* a, const Post* b) { return a->number < b->number; });
    return posts;
  }

  static int64_t PostsCount(const Topic& t) { return static_cast<int64_t>(Visible(t).size()); }

  static nlohmann::json PostJson(const Topic& t, const Post& p) {
    nlohmann::json post = {
        {"id", p.id},
        {"name", "A Poster"},
        {"username", "poster"},
        {"created_at", IsoTime(p.at)},
        {"cooked", p.type == 1 ? "<p>A reply.</p>" : "<p>This topic was changed.</p>"},
        {"post_number", p.number},
        {"post_type", p.type},
        {"reply_count", 0},
        {"topic_id", t.id},
        {"actions_summary", {{{"id", 2}, {"count", 0}}}},
        {"hidden", false},
        {"deleted_at", nullptr},
    };
    if (!p.action.empty()) post["action_code"] = p.action;
    return post;
  }

  nlohmann::json TopicJson(const Topic& t, const std::vector<const Post*>& chunk) const {
    const std::vector<const Post*> visible = Visible(t);
    nlohmann::json posts = nlohmann::json::array();
    for (const Post* p : chunk) posts.push_back(PostJson(t, *p));
    nlohmann::json stream = nlohmann::json::array();
    for (const Post* p : visible) stream.push_back(p->id);
    // A suggested topic carries the same names: they are not this topic's.
    const nlohmann::json suggested = {
        {"id", t.id + 1},        {"title", "Another topic"},
        {"posts_count", 39},     {"highest_post_number", 39},
        {"last_posted_at", "x"}, {"bumped_at", IsoTime(t.bumped_at + 5000)}};
    return {
        {"post_stream", {{"posts", posts}, {"stream", stream}}},
        {"pinned", t.pinned},
        {"details", {{"suggested_topics", {suggested}}, {"participants", nlohmann::json::array()}}},
        {"highest_post_number", t.highest},
        {"id", t.id},
        {"title", t.title},
        {"fancy_title", "not the title"},
        {"posts_count", PostsCount(t)},
        {"created_at", IsoTime(t.posts.front().at)},
        {"reply_count", 9},
        {"last_posted_at", IsoTime(t.last_posted_at)},
        {"visible", t.visible},
        {"closed", false},
        {"archived", false},
        {"archetype", "regular"},
        {"slug", "a-topic"},
        {"category_id", t.category},
        {"deleted_at", nullptr},
    };
  }

  std::optional<nlohmann::json> Render(const std::string& target) const {
    const std::string path = target.substr(0, target.find('?'));
    const std::string query =
        target.find('?') == std::string::npos ? std::string() : target.substr(target.find('?') + 1);
    if (path == "/latest.json") return List(query);
    int32_t id = 0;
    int64_t number = 0;
    char tail[32] = {};
    if (std::sscanf(path.c_str(), "/t/%d/%ld.json%1s", &id, &number, tail) == 2) {
      const Topic* t = Find(id);
      if (!t) return std::nullopt;
      return TopicJson(*t, Near(*t, number));
    }
    if (std::sscanf(path.c_str(), "/t/%d/posts.json%1s", &id, tail) == 1 &&
        path.find("/posts.json") != std::string::npos) {
      const Topic* t = Find(id);
      if (!t) return std::nullopt;
      nlohmann::json posts = nlohmann::json::array();
      for (const Post* p : Visible(*t)) {
        if (query.find("=" + std::to_string(p->id) + "&") != std::string::npos ||
            query.ends_with("=" + std::to_string(p->id))) {
          posts.push_back(PostJson(*t, *p));
        }
      }
      return nlohmann::json{{"post_stream", {{"posts", posts}}}, {"id", t->id}};
    }
    if (std::sscanf(path.c_str(), "/t/%d.json%1s", &id, tail) == 1 && path.ends_with(".json")) {
      const Topic* t = Find(id);
      if (!t) return std::nullopt;
      std::vector<const Post*> visible = Visible(*t);
      if (visible.size() > kChunk) visible.resize(kChunk);
      return TopicJson(*t, visible);
    }
    return std::nullopt;
  }

  const Topic* Find(int32_t id) const {
    const auto it = topics_.find(id);
    return it == topics_.end() ? nullptr : &it->second;
  }

  // The chunk around the post closest to `number`: five before it, a full
  // chunk where the topic ends.
  static std::vector<const Post*> Near(const Topic& t, int64_t number) {
    const std::vector<const Post*> visible = Visible(t);
    size_t closest = 0;
    for (size_t i = 0; i < visible.size(); ++i) {
      if (std::abs(visible[i]->number - number) < std::abs(visible[closest]->number - number)) {
        closest = i;
      }
    }
    size_t from = closest >= 5 ? closest - 5 : 0;
    if (visible.size() >= kChunk && from + kChunk > visible.size()) from = visible.size() - kChunk;
    const size_t to = std::min(visible.size(), from + kChunk);
    return {visible.begin() + static_cast<std::ptrdiff_t>(from),
            visible.begin() + static_cast<std::ptrdiff_t>(to)};
  }

  nlohmann::json List(const std::string& query) const {
    int page = 0;
    if (query.rfind("page=", 0) == 0) page = std::atoi(query.c_str() + 5);
    std::vector<const Topic*> listed;
    for (const auto& [id, t] : topics_) {
      if (t.visible && t.category != muted_) listed.push_back(&t);
    }
    // Pinned ones first, then by the newest bump.
    std::sort(listed.begin(), listed.end(), [](const Topic* a, const Topic* b) {
      if (a->pinned != b->pinned) return a->pinned;
      return a->bumped_at != b->bumped_at ? a->bumped_at > b->bumped_at : a->id < b->id;
    });
    nlohmann::json topics = nlohmann::json::array();
    const size_t from = static_cast<size_t>(page) * kPage;
    for (size_t i = from; i < std::min(listed.size(), from + kPage); ++i) {
      const Topic& t = *listed[i];
      topics.push_back({{"id", t.id},
                        {"title", t.title},
                        {"posts_count", PostsCount(t)},
                        {"reply_count", 0},
                        {"highest_post_number", t.highest},
                        {"created_at", IsoTime(t.posts.front().at)},
                        {"last_posted_at", IsoTime(t.last_posted_at)},
                        {"bumped", true},
                        {"bumped_at", IsoTime(t.bumped_at)},
                        {"pinned", t.pinned},
                        {"visible", true},
                        {"archetype", "regular"},
                        {"category_id", t.category},
                        {"posters", {{{"user_id", 1}}}}});
    }
    nlohmann::json list = {{"can_create_topic", false}, {"topics", topics}};
    if (from + kPage < listed.size()) {
      list["more_topics_url"] = "/latest?page=" + std::to_string(page + 1);
    }
    return {{"users", {{{"id", 1}, {"username", "poster"}}}}, {"topic_list", list}};
  }

  static constexpr size_t kChunk = 20;
  static constexpr size_t kPage = 30;

  mutable std::mutex mutex_;
  std::map<int32_t, Topic> topics_;
  int64_t last_post_id_ = 1000;
  int64_t now_ = int64_t{1798761600} * 1000;  // 2027-01-01
  bool etags_ = false;
  size_t not_modified_ = 0;
  int64_t muted_ = -1;
  std::vector<std::string> log_;
};
