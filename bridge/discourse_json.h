// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Discourse's JSON as the bridge reads it: a topic (/t/{id}.json, and the same
// shape from /t/{id}/{post_number}.json and /t/{id}/posts.json) and a page of
// the topic list (/latest.json). The answer is read as it streams past, not
// built into a document: only the fields used are kept, each list of them
// bounded, and a nesting deeper than any real answer has ends the reading, so
// that an answer costs no more memory than its own bytes, and only while it is
// read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The deepest nesting read; Discourse's own answers stay below ten.
inline constexpr size_t kJsonDepthLimit = 64;
// The longest title kept, in characters: what the program's title field holds.
extern const size_t kTitleLimit;
// At most this many ids of new posts and of posts with their types are kept.
inline constexpr size_t kNewerLimit = 1000;
inline constexpr size_t kPostsLimit = 100;
// At most this many topics of a list page, and tags of a topic, are kept.
inline constexpr size_t kListLimit = 200;
inline constexpr size_t kTagLimit = 32;

struct DiscoursePost {
  int64_t id = 0;
  int64_t number = 0;   // post_number
  int64_t type = 0;     // post_type: 1 regular, 2 moderator action, 3 small action, 4 whisper
  bool action = false;  // a non-empty action_code
};

// A post that a visitor counts as a reply: a regular one. A moderator's or a
// small action's post (pinned, closed, auto-closed, ...) is not, nor a whisper.
bool IsReply(const DiscoursePost& post);

struct DiscourseTopic {
  std::optional<int64_t> id;
  std::optional<std::string> title;  // UTF-8, cut to kTitleLimit characters
  std::optional<int64_t> posts_count;
  std::optional<int64_t> highest_post_number;
  std::optional<int64_t> last_posted_at;  // milliseconds since 1970, UTC
  std::optional<int64_t> category_id;
  std::vector<std::string> tags;
  bool visible = true;
  std::string archetype;  // "regular" for a public topic

  // post_stream.stream: the id of every post that a visitor sees, in order.
  bool has_stream = false;
  int64_t stream_size = 0;
  int64_t stream_max_id = 0;
  std::vector<int64_t> newer;  // the stream's ids above the one given, the first kNewerLimit
  int64_t newer_count = 0;     // how many there are in all
  // post_stream.posts: the posts the answer carries (a chunk of twenty).
  std::vector<DiscoursePost> posts;
};

// The topic in `json`; the stream's ids above `after` are collected in
// `newer`. Nothing, with the reason in *why, when it is not JSON, not an
// object, nested too deep, or a field read has the wrong type.
std::optional<DiscourseTopic> ReadDiscourseTopic(std::string_view json, int64_t after,
                                                 std::string* why);

struct DiscourseListItem {
  int64_t id = 0;
  std::optional<int64_t> posts_count;
  std::optional<int64_t> highest_post_number;
  std::optional<int64_t> last_posted_at;  // milliseconds since 1970, UTC
  std::optional<int64_t> bumped_at;
  bool pinned = false;
  std::optional<int64_t> category_id;
  std::vector<std::string> tags;
};

struct DiscourseList {
  std::vector<DiscourseListItem> topics;  // the first kListLimit of the page
  bool more = false;                      // more_topics_url: a further page exists
};

// A page of a topic list (topic_list.topics, topic_list.more_topics_url).
std::optional<DiscourseList> ReadDiscourseList(std::string_view json, std::string* why);

// An ISO 8601 time as Discourse writes it ("2013-02-05T12:14:17.364-05:00",
// "2026-01-04T09:30:00.000Z") in milliseconds since 1970, UTC.
std::optional<int64_t> ParseIsoTime(std::string_view text);
