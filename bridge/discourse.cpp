// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/discourse.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "bridge/topic_memory.h"
#include "bridge/upstream.h"
#include "site/http_client.h"

namespace {

constexpr int64_t kNoAfter = std::numeric_limits<int64_t>::max();
// A round reads at most this many pages of the list (30 topics each).
constexpr int kListPages = 8;
// A round of at least this many topics makes the next one begin with the list.
constexpr size_t kListFrom = 2;
// Post types are asked for at most this many posts a request, in at most
// this many requests a reading; the rest count as replies.
constexpr size_t kTypeBatch = 20;
constexpr int kTypeRequests = 2;
// A reading outside a list round holds from the forum's Date less this: the
// answer may have been made, or cached, a little before it was dated.
constexpr int64_t kDateMarginMs = 120'000;
// Memory that has answered for a topic this long is checked again, one topic
// a round: what no list shows (a deleted or unlisted topic) then comes out.
constexpr int64_t kRefreshAfterS = 86'400;

Reading Failed(std::string why) {
  return {Outcome::kFailed, {}, std::move(why)};
}

bool Ok(const HttpReply& reply) {
  return reply.status >= 200 && reply.status <= 299;
}

// The fields a reading cannot do without.
bool Valid(int32_t id, const DiscourseTopic& topic, std::string* why) {
  if (topic.id && *topic.id != id) {
    *why = "the forum answered with topic " + std::to_string(*topic.id);
  } else if (!topic.title) {
    *why = "the answer lacks a title";
  } else if (!topic.highest_post_number || *topic.highest_post_number < 1) {
    *why = "the answer lacks highest_post_number";
  } else if (!topic.has_stream || topic.stream_size < 1) {
    *why = "the answer lacks post_stream.stream";
  } else {
    return true;
  }
  return false;
}

// The conditional headers for validators the forum gave; one that holds a
// control byte is not sent back (it could never make a valid header line).
std::vector<std::string> Validators(const std::string& etag, const std::string& last_modified) {
  auto plain = [](const std::string& value) {
    return !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
  };
  std::vector<std::string> headers;
  if (plain(etag)) headers.push_back("If-None-Match: " + etag);
  if (plain(last_modified)) headers.push_back("If-Modified-Since: " + last_modified);
  return headers;
}

std::string CategoryKey(const std::optional<int64_t>& category) {
  return category ? std::to_string(*category) : std::string("none");
}

// Whether the list shows the topic in the same state as the record holds.
bool SameState(const DiscourseListItem& item, const TopicRecord& record) {
  return item.highest_post_number == record.highest_post_number &&
         item.posts_count == record.posts_count && item.last_posted_at == record.last_posted_at;
}

}  // namespace

int64_t FirstCount(const DiscourseTopic& topic) {
  int64_t count = topic.stream_size;
  for (const DiscoursePost& post : topic.posts) {
    if (!IsReply(post)) --count;
  }
  return std::max<int64_t>(count, 0);
}

int64_t NewReplies(const DiscourseTopic& topic, const std::map<int64_t, bool>& replies,
                   int64_t above, int64_t after) {
  int64_t count = 0;
  for (const int64_t id : topic.newer) {
    if (id <= above) continue;
    const auto it = replies.find(id);
    if (it == replies.end() || it->second) ++count;
  }
  // Beyond the ids kept, each post counts: above the same mark as when read,
  // they are all new.
  if (above <= after) count += topic.newer_count - static_cast<int64_t>(topic.newer.size());
  return count;
}

DiscourseEngine::DiscourseEngine(const BridgeOptions& options, Log log)
    : forum_(options.forum), log_(std::move(log)) {
  std::string path = options.state_dir;
  if (path != ":memory:") {
    if (path.empty()) path = DefaultStateDir();
    if (path.empty()) {
      throw MemoryError("no folder for the topics' memory: neither XDG_STATE_HOME nor HOME is set");
    }
    path.append("/").append(MemoryFileName(forum_));  // not "/" + ...: GCC 12's false -Wrestrict
  }
  memory_ = std::make_unique<TopicMemory>(path);
}

DiscourseEngine::~DiscourseEngine() = default;

std::string DiscourseEngine::FetchAddress(int32_t id) const {
  return forum_ + "/t/" + std::to_string(id) + ".json";
}

std::string DiscourseEngine::PageAddress(int32_t id) const {
  return forum_ + "/t/" + std::to_string(id);
}

void DiscourseEngine::Say(const std::string& line) const {
  if (log_) log_(line);
}

Reading DiscourseEngine::MemoryFailure(const std::string& why) const {
  Say("the topics' memory " + memory_->path() + " failed: " + why);
  return {Outcome::kBusy, {}, "the bridge cannot keep what it read: " + why};
}

Reading DiscourseEngine::Found(const TopicRecord& record) const {
  Reading reading{Outcome::kFound, {}, {}};
  reading.topic.title = record.title;
  reading.topic.messages = record.messages;
  reading.topic.newest = PageAddress(record.id) + "/" + std::to_string(record.highest_post_number);
  return reading;
}

Reading DiscourseEngine::ReadBody(int32_t id, const HttpReply& reply) const {
  std::string why;
  const std::optional<DiscourseTopic> topic = ReadDiscourseTopic(reply.body, kNoAfter, &why);
  if (!topic || !Valid(id, *topic, &why)) return Failed(why);
  TopicRecord record;
  record.id = id;
  record.title = *topic->title;
  record.messages = FirstCount(*topic);
  record.highest_post_number = *topic->highest_post_number;
  return Found(record);
}

void DiscourseEngine::BeginRound(size_t previous) {
  list_at_.reset();
  list_items_.clear();
  round_low_.reset();
  refreshed_ = false;
  size_t size = previous;
  try {
    if (previous > 0) {
      memory_->SetNumber("round_topics", static_cast<int64_t>(previous));
    } else {
      size = static_cast<size_t>(memory_->Number("round_topics").value_or(0));
    }
  } catch (const MemoryError& e) {
    Say("the topics' memory " + memory_->path() + " failed: " + e.what());
  }
  list_due_ = size >= kListFrom;
}

bool DiscourseEngine::Current(const TopicRecord& record) {
  if (!list_at_ || !record.confirmed_at || *record.confirmed_at < *list_at_) return false;
  if (!refreshed_ && static_cast<int64_t>(std::time(nullptr)) - record.read_at > kRefreshAfterS) {
    refreshed_ = true;
    return false;
  }
  return true;
}

Reading DiscourseEngine::Lookup(int32_t id, Upstream& upstream) {
  if (list_due_) ReadList(upstream);
  std::optional<TopicRecord> known;
  try {
    known = memory_->Find(id);
  } catch (const MemoryError& e) {
    return MemoryFailure(e.what());
  }
  if (known && Current(*known)) return Found(*known);
  return Read(id, known, upstream);
}

std::optional<int64_t> DiscourseEngine::ConfirmedBy(const HttpReply& reply) const {
  if (list_at_) return list_at_;
  const std::optional<int64_t> date = HttpClient::ParseDate(reply.date);
  if (!date) return std::nullopt;
  return *date * 1000 - kDateMarginMs;
}

void DiscourseEngine::TakeListState(TopicRecord* record) const {
  // The list's own values, so that the next list compares like with like.
  const auto item = list_items_.find(record->id);
  if (item == list_items_.end()) return;
  record->posts_count = item->second.posts_count;
  record->last_posted_at = item->second.last_posted_at;
  record->highest_post_number =
      item->second.highest_post_number.value_or(record->highest_post_number);
}

Reading DiscourseEngine::Read(int32_t id, const std::optional<TopicRecord>& known,
                              Upstream& upstream) {
  // A known topic is asked near the post after the newest one read: the
  // answer's posts are then the new ones, with their types.
  const int64_t near = known ? known->highest_post_number + 1 : 0;
  const std::string url =
      known ? PageAddress(id) + "/" + std::to_string(near) + ".json" : FetchAddress(id);
  std::vector<std::string> headers;
  if (known && known->validated_near == near) {
    headers = Validators(known->etag, known->last_modified);
  }
  const HttpReply reply = upstream.Get(url, headers);
  if (reply.status == 304 && !headers.empty()) {
    // Nothing changed since the last answer.
    const std::optional<int64_t> confirmed = ConfirmedBy(reply);
    TopicRecord record = *known;
    std::string error;
    const bool saved = memory_->Write(
        [&] {
          record = memory_->Find(id).value_or(record);
          TakeListState(&record);
          record.confirmed_at = confirmed;
          record.read_at = static_cast<int64_t>(std::time(nullptr));
          memory_->Put(record);
        },
        &error);
    if (!saved) return MemoryFailure(error);
    return Found(record);
  }
  if (!Ok(reply)) {
    Reading reading = ForumEngine::Read(id, reply);
    if (known && reading.outcome != Outcome::kBusy) {
      // Gone, or refused: the memory no longer speaks for the topic, or the
      // next list would confirm it again and it would be answered as found.
      try {
        memory_->SetConfirmed(id, std::nullopt);
      } catch (const MemoryError& e) {
        Say("the topics' memory " + memory_->path() + " failed: " + e.what());
      }
    }
    return reading;
  }
  std::string why;
  const std::optional<DiscourseTopic> topic =
      ReadDiscourseTopic(reply.body, known ? known->max_post_id : kNoAfter, &why);
  if (!topic || !Valid(id, *topic, &why)) return Failed(why);
  std::map<int64_t, bool> replies;
  for (const DiscoursePost& post : topic->posts) replies[post.id] = IsReply(post);
  if (known) {
    if (std::optional<Reading> failed = FetchTypes(id, *topic, &replies, upstream)) return *failed;
  }
  return Save(id, known, *topic, replies, reply, near);
}

std::optional<Reading> DiscourseEngine::FetchTypes(int32_t id, const DiscourseTopic& topic,
                                                   std::map<int64_t, bool>* replies,
                                                   Upstream& upstream) {
  std::vector<int64_t> unknown;
  for (const int64_t post : topic.newer) {
    if (!replies->contains(post)) unknown.push_back(post);
  }
  for (size_t at = 0, asked = 0; at < unknown.size() && asked < kTypeRequests;
       at += kTypeBatch, ++asked) {
    std::string url = PageAddress(id) + "/posts.json?";
    for (size_t i = at; i < std::min(at + kTypeBatch, unknown.size()); ++i) {
      url += (i == at ? "" : "&") + std::string("post_ids%5B%5D=") + std::to_string(unknown[i]);
    }
    const HttpReply reply = upstream.Get(url);
    if (!Ok(reply)) {
      const Reading failed = ForumEngine::Read(id, reply);
      if (failed.outcome == Outcome::kBusy) return failed;  // asked again next round
      // A forum that refuses this address leaves the posts counted as replies.
      if (!told_types_) {
        told_types_ = true;
        Say("the forum does not give post types (" + failed.why + "): new posts count as replies");
      }
      return std::nullopt;
    }
    std::string why;
    const std::optional<DiscourseTopic> posts = ReadDiscourseTopic(reply.body, kNoAfter, &why);
    if (!posts) return Failed(why);
    for (const DiscoursePost& post : posts->posts) (*replies)[post.id] = IsReply(post);
  }
  return std::nullopt;
}

Reading DiscourseEngine::Save(int32_t id, const std::optional<TopicRecord>& known,
                              const DiscourseTopic& topic, const std::map<int64_t, bool>& replies,
                              const HttpReply& reply, int64_t near) {
  const std::optional<int64_t> confirmed = ConfirmedBy(reply);
  TopicRecord saved;
  std::string error;
  const bool written = memory_->Write(
      [&] {
        // Read again inside the transaction: another bridge on the same file
        // may have counted some of these posts already.
        const std::optional<TopicRecord> now = memory_->Find(id);
        if (now && !known) {
          saved = *now;  // read first by another bridge: its count stands
          return;
        }
        TopicRecord r;
        if (now) {
          r = *now;
          r.messages += NewReplies(topic, replies, std::max(now->max_post_id, known->max_post_id),
                                   known->max_post_id);
        } else {
          r.id = id;
          r.messages = FirstCount(topic);
        }
        r.max_post_id = std::max(r.max_post_id, topic.stream_max_id);
        r.title = *topic.title;
        r.highest_post_number = *topic.highest_post_number;
        r.posts_count = topic.posts_count;
        r.last_posted_at = topic.last_posted_at;
        TakeListState(&r);
        r.confirmed_at = confirmed;
        r.category_id = topic.category_id;
        r.tags = topic.tags;
        r.visible = topic.visible && (topic.archetype.empty() || topic.archetype == "regular");
        r.etag = reply.etag;
        r.last_modified = reply.last_modified;
        r.validated_near = near;
        r.read_at = static_cast<int64_t>(std::time(nullptr));
        memory_->Put(r);
        if (!list_at_ && confirmed) {
          // Without a list, the next one must reach back to this round's start.
          round_low_ = std::min(round_low_.value_or(*confirmed), *confirmed);
          memory_->SetNumber("look_from", round_low_);
        }
        saved = r;
      },
      &error);
  if (!written) return MemoryFailure(error);
  return Found(saved);
}

void DiscourseEngine::ReadList(Upstream& upstream) {
  list_items_.clear();
  list_at_.reset();
  std::optional<int64_t> look_from;
  std::optional<int64_t> top_before;
  std::string etag;
  std::string last_modified;
  try {
    look_from = memory_->Number("look_from");
    top_before = memory_->Number("list_top");
    etag = memory_->Text("list_etag");
    last_modified = memory_->Text("list_last_modified");
  } catch (const MemoryError& e) {
    list_due_ = false;
    MemoryFailure(e.what());
    return;
  }
  auto give_up = [this](const std::string& why) {
    list_due_ = false;
    Say("the topic list cannot tell which topics changed (" + why + "): each is read");
  };

  std::map<int64_t, DiscourseListItem> items;
  std::optional<int64_t> top;
  std::optional<int64_t> bound;
  std::optional<int64_t> last;  // the last bump read, of a topic not pinned
  bool complete = false;
  std::string new_etag;
  std::string new_last_modified;
  int pages = 0;
  for (int page = 0; page < kListPages; ++page) {
    std::vector<std::string> headers;
    if (page == 0 && top_before) headers = Validators(etag, last_modified);
    const std::string url =
        forum_ + "/latest.json" + (page == 0 ? std::string() : "?page=" + std::to_string(page));
    HttpReply reply;
    try {
      reply = upstream.Get(url, headers);
    } catch (const HttpError& e) {
      return give_up(e.what());
    }
    ++pages;
    if (page == 0 && reply.status == 304 && !headers.empty()) {
      // The first page as it was: nothing was bumped since.
      top = top_before;
      bound = top_before;
      new_etag = etag;
      new_last_modified = last_modified;
      break;
    }
    if (!Ok(reply)) return give_up("HTTP " + std::to_string(reply.status));
    std::string why;
    std::optional<DiscourseList> list = ReadDiscourseList(reply.body, &why);
    if (!list) return give_up(why);
    if (page == 0) {
      new_etag = reply.etag;
      new_last_modified = reply.last_modified;
    }
    for (DiscourseListItem& item : list->topics) {
      if (!item.bumped_at || !item.last_posted_at || !item.highest_post_number ||
          !item.posts_count) {
        return give_up("a topic lacks bumped_at, last_posted_at or a count");
      }
      if (!item.pinned) {
        // Newest first: that is what lets a page stand for all after it.
        if (last && *item.bumped_at > *last) return give_up("the list is not in bump order");
        last = item.bumped_at;
        if (!top) top = item.bumped_at;
      }
      items.emplace(item.id, std::move(item));
    }
    if (!list->more) {
      complete = true;
      break;
    }
    bound = last;
    if (!look_from || (last && *last < *look_from)) break;
  }
  list_due_ = false;
  if (!top) return give_up("no topic in it");
  const int64_t at = *top;
  size_t changed = 0;
  std::string error;
  const bool written = memory_->Write(
      [&] {
        changed = 0;
        for (const auto& [topic, item] : items) {
          memory_->AddListed("category", CategoryKey(item.category_id));
          for (const std::string& tag : item.tags) memory_->AddListed("tag", tag);
        }
        for (const TopicRecord& r : memory_->All()) {
          // Confirmed up to now, or to be read before it is answered.
          std::optional<int64_t> confirmed;
          const auto it = items.find(r.id);
          if (it != items.end()) {
            if (SameState(it->second, r)) confirmed = at;
          } else if (r.confirmed_at && (complete || (bound && *r.confirmed_at >= *bound)) &&
                     r.visible && memory_->Listed("category", CategoryKey(r.category_id)) &&
                     std::all_of(r.tags.begin(), r.tags.end(), [this](const std::string& tag) {
                       return memory_->Listed("tag", tag);
                     })) {
            // Not shown, and would be if it had changed since it was confirmed.
            confirmed = at;
          }
          if (!confirmed) ++changed;
          if (confirmed != r.confirmed_at) memory_->SetConfirmed(r.id, confirmed);
        }
        memory_->SetNumber("look_from", at);
        memory_->SetNumber("list_top", at);
        memory_->SetText("list_etag", new_etag);
        memory_->SetText("list_last_modified", new_last_modified);
      },
      &error);
  if (!written) {
    MemoryFailure(error);
    return;
  }
  list_at_ = at;
  list_items_ = std::move(items);
  Say("topic list: " + std::to_string(pages) + (pages == 1 ? " page" : " pages") + ", " +
      std::to_string(changed) + " remembered topics to read");
}
