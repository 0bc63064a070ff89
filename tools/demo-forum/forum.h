// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace demo {

// One message of a topic: the opening post is record 0, the replies follow.
// Texts are UTF-8 here; the forum's own pages turn them into cp1251.
struct Record {
  std::string author;
  std::string text;
  std::time_t time = 0;
};

struct Topic {
  int32_t id = 0;
  int32_t forum_id = 0;
  std::string title;
  std::vector<Record> records;
  bool deleted = false;
  // Hot topics draw more of the random growth: they are the ones a demo watches.
  bool hot = false;

  int32_t Replies() const { return static_cast<int32_t>(records.size()) - 1; }
};

// What the topic list shows of a topic.
struct TopicSummary {
  int32_t id;
  int32_t forum_id;
  std::string title;  // UTF-8
  int32_t replies;
  bool deleted;
};

enum class ChangeResult { kDone, kNoSuchTopic, kFull };

// The demo forum's topics, shared by the server's worker threads and the growth
// thread; every member takes the one mutex.
class Forum {
 public:
  // Records on one topic page, as a forum shows them.
  static constexpr size_t kPageSize = 20;
  // Bounds what a long run or a busy hand can make a topic hold.
  static constexpr size_t kMaxRecords = 5000;
  static constexpr size_t kMaxTextBytes = 2000;

  explicit Forum(uint32_t seed);

  std::vector<TopicSummary> Topics() const;
  // The live reply count, or nothing for an unknown or deleted topic.
  std::optional<int32_t> Replies(int32_t id) const;

  // The checker's answer body: the cp1251 title, or the reply count as bare
  // digits; empty for an unknown topic, and "0" (count) or empty (title) for a
  // deleted one.
  std::string CheckerAnswer(int32_t id, bool title) const;

  // A topic page in cp1251, records from `start` on; nothing for an unknown topic.
  // `session` is repeated in the page's own links.
  struct Page {
    int status;
    std::string html;
  };
  Page TopicPage(int32_t id, size_t start, std::string_view session) const;
  // The forum's index of topics, in cp1251.
  std::string IndexPage() const;

  // The person's page of this server (UTF-8): the topics with forms.
  std::string HandPage(std::string_view checker_url, std::string_view forum_url) const;

  // Adds one reply; an empty text takes a stock phrase.
  ChangeResult AddReply(int32_t id, std::string_view author, std::string_view text);
  ChangeResult Delete(int32_t id);

  // One random growth event: one or two replies on a random live topic. The
  // topic's id, or 0 when no topic could grow.
  int32_t GrowAtRandom();
  // Ids in list order, for the files a demo starts from.
  int32_t TopicIdAt(size_t index) const;
  size_t TopicCount() const;

 private:
  Record StockRecord(std::time_t when);

  mutable std::mutex mutex_;
  std::vector<Topic> topics_;
  std::mt19937 rng_;
};

// Text helpers of the pages and the request handlers (HtmlEscape is core's).
std::string PercentEncode(std::string_view text);
// Strict signed decimal within 32 bits.
std::optional<int32_t> ParseId(std::string_view text);

}  // namespace demo
