// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/discourse_json.h"
#include "bridge/engine.h"
#include "bridge/options.h"

class TopicMemory;
struct TopicRecord;

// Discourse, read as any visitor may: /t/{id}.json and the same topic near a
// post (/t/{id}/{post_number}.json), the types of posts by their ids
// (/t/{id}/posts.json), and the topic list (/latest.json).
//
// The count ("messages", the opening post included) starts as the posts a
// visitor sees less the moderator and small-action posts among those the
// first answer carries, and then grows by each new post in the stream that is
// a regular one: pins, closes and other actions do not count, whispers are not
// seen, and a deletion never lowers it. That needs memory of each topic, kept
// in a TopicMemory that outlives the bridge.
//
// A round of the program's questions that follows a round of several topics
// begins with the topic list, read back to the previous round's time: every
// remembered topic that the list shows unchanged, or that the list would show
// if it had changed, is answered from memory without a request.
class DiscourseEngine : public ForumEngine {
 public:
  using Log = std::function<void(const std::string& line)>;

  // Opens the memory named after options.forum in options.state_dir; throws
  // MemoryError when it cannot be opened.
  explicit DiscourseEngine(const BridgeOptions& options, Log log = {});
  ~DiscourseEngine() override;

  std::string FetchAddress(int32_t id) const override;  // /t/{id}.json
  std::string PageAddress(int32_t id) const override;   // /t/{id}
  Reading Lookup(int32_t id, Upstream& upstream) override;
  void BeginRound(size_t previous) override;

 protected:
  // A first reading, without memory: the count that a new topic starts with.
  Reading ReadBody(int32_t id, const HttpReply& reply) const override;

 private:
  Reading Read(int32_t id, const std::optional<TopicRecord>& known, Upstream& upstream);
  std::optional<Reading> FetchTypes(int32_t id, const DiscourseTopic& topic,
                                    std::map<int64_t, bool>* replies, Upstream& upstream);
  Reading Save(int32_t id, const std::optional<TopicRecord>& known, const DiscourseTopic& topic,
               const std::map<int64_t, bool>& replies, const HttpReply& reply, int64_t near);
  void ReadList(Upstream& upstream);
  bool Current(const TopicRecord& record);
  std::optional<int64_t> ConfirmedBy(const HttpReply& reply) const;
  // What this round's list showed of the topic, where it showed it.
  void TakeListState(TopicRecord* record) const;
  Reading Found(const TopicRecord& record) const;
  Reading MemoryFailure(const std::string& why) const;
  void Say(const std::string& line) const;

  std::string forum_;
  std::unique_ptr<TopicMemory> memory_;
  Log log_;

  // The round under way.
  bool list_due_ = false;
  std::optional<int64_t> list_at_;  // forum time up to which the list confirmed topics
  std::map<int64_t, DiscourseListItem> list_items_;
  std::optional<int64_t> round_low_;  // the earliest confirmation of a round without a list
  bool refreshed_ = false;
  bool told_types_ = false;
};

// The count of a first reading: the posts in the stream, less those of the
// answer's posts that are no replies (the opening post is in the count).
int64_t FirstCount(const DiscourseTopic& topic);

// How many of the stream's new posts (`topic.newer`, read above `after`) above
// `above` are replies; a post of unknown type counts as one.
int64_t NewReplies(const DiscourseTopic& topic, const std::map<int64_t, bool>& replies,
                   int64_t above, int64_t after);
