// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/discourse_json.h"

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/post_info.h"

// Turns a forum's JSON answers into DiscourseTopic and DiscourseList in one streaming pass,
// without building a JSON tree. The parser calls Reader, which keeps the open containers on a
// stack; TopicReader and ListReader give each container a role and copy the wanted values into the
// caller's struct. A needed value of the wrong kind stops the parse, and the first reason recorded
// is the one reported. A field that is simply absent is no error here: it keeps its default for
// the caller to judge. Times go through ParseIsoTime and become milliseconds since 1970 in UTC.
const size_t kTitleLimit = sizeof(SPostInfo{}.title) - 1;

namespace {

// Bounds the counts and the topic and category ids. Post ids are not held to it: StreamId and
// PostLeaf take whole numbers up to 2^63-1.
constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();
// Keys longer than any the readers look for are not kept.
constexpr size_t kKeyLimit = 32;
// In bytes, so tags that agree in their first 100 bytes become the same tag.
constexpr size_t kTagBytes = 100;

// One value as the readers see it.
struct Scalar {
  // A number that is negative, written with a fraction or exponent, or above 2^63-1 arrives as
  // kOtherNumber, so a reader that insists on kWhole needs no sign check.
  enum Kind { kNull, kBool, kWhole, kOtherNumber, kText } kind = kNull;
  bool flag = false;
  int64_t whole = 0;  // kWhole: 0 to 2^63-1
  // Set for kText alone. It points at the parser's own string, so a reader must copy what it keeps
  // before the callback returns.
  const std::string* text = nullptr;
};

// The callbacks nlohmann's SAX parser calls, with the nesting kept as a stack
// of frames; a reader says what each container is (its role) and takes the
// values it wants. Roles are the reader's own numbers; 0 is "not looked at".
class Reader {
 public:
  bool null() { return Value({}); }
  bool boolean(bool value) { return Value({Scalar::kBool, value, 0, nullptr}); }
  // The parser sends numbers without a minus sign to number_unsigned; what comes here is signed,
  // and of those only -0 counts as whole.
  bool number_integer(nlohmann::json::number_integer_t value) {
    return value >= 0 ? Value({Scalar::kWhole, false, value, nullptr})
                      : Value({Scalar::kOtherNumber, false, 0, nullptr});
  }
  bool number_unsigned(nlohmann::json::number_unsigned_t value) {
    // Checked before the cast: 9223372036854775808 would not fit an int64_t.
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Value({Scalar::kOtherNumber, false, 0, nullptr});
    }
    return Value({Scalar::kWhole, false, static_cast<int64_t>(value), nullptr});
  }
  // The notation decides, not the value: 5.0 comes here and is no whole number to the readers.
  bool number_float(nlohmann::json::number_float_t /*value*/, const std::string& /*text*/) {
    return Value({Scalar::kOtherNumber, false, 0, nullptr});
  }
  bool string(std::string& value) { return Value({Scalar::kText, false, 0, &value}); }
  bool binary(nlohmann::json::binary_t& /*value*/) { return Fail("the answer is not JSON"); }
  bool start_object(std::size_t /*elements*/) { return Open(false); }
  bool start_array(std::size_t /*elements*/) { return Open(true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  // A key that is too long becomes the empty string, which matches none of the names the readers
  // compare with, so its value is passed over.
  bool key(std::string& key) {
    frames_.back().key = key.size() <= kKeyLimit ? key : std::string();
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::json::exception& /*error*/) {
    return Fail("the answer is not JSON");
  }

  // Reads `json` through this reader: false, with the reason, when it is not
  // a JSON object or the reader refused a part of it.
  bool Run(std::string_view json, std::string* why) {
    // The parse ends with false on a syntax error, on text after the root object, or as soon as a
    // callback returns false. Nothing resets done_, why_ or the stack, so a reader serves for one
    // Run.
    const bool read = nlohmann::json::sax_parse(json.begin(), json.end(), this);
    if (!read || !done_) {
      if (why) *why = why_.empty() ? "the answer is not JSON" : why_;
      return false;
    }
    return true;
  }

  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  virtual ~Reader() = default;

 protected:
  struct Frame {
    int role = 0;
    bool array = false;
    std::string key;  // an object's current key
  };

  // The role of a container that opens under `parent` (the root's parent is
  // the role -1) at its key, or in an array.
  virtual int Child(int parent, const Frame& frame, bool array) = 0;
  // A value under the innermost container; false refuses the answer.
  virtual bool Leaf(const Frame& frame, const Scalar& value) = 0;
  // Called once the container's frame is off the stack, and not for role 0.
  virtual void Closed(int /*role*/) {}

  // Keeps the first reason and returns false, so that a callback can end the parse with `return
  // Fail(...)`.
  bool Fail(std::string why) {
    if (why_.empty()) why_ = std::move(why);
    return false;
  }
  // `what` must be a whole number from 0 to `max`.
  bool Whole(const Scalar& value, int64_t max, std::optional<int64_t>* out, const char* what) {
    // Null leaves *out as it was, so a null field and an absent one look alike to the caller.
    if (value.kind == Scalar::kNull) return true;
    if (value.kind != Scalar::kWhole || value.whole > max) {
      return Fail(std::string(what) + " is not a whole number");
    }
    *out = value.whole;
    return true;
  }

 private:
  bool Open(bool array) {
    if (frames_.empty()) {
      if (array || done_) return Fail("the answer is not a JSON object");
      frames_.push_back({Child(-1, Frame{}, false), false, {}});
      return true;
    }
    // The root counts as a level, and the check comes before the push, so the stack never holds
    // more than kJsonDepthLimit frames.
    if (frames_.size() >= kJsonDepthLimit) {
      return Fail("the answer is nested deeper than " + std::to_string(kJsonDepthLimit));
    }
    const Frame& parent = frames_.back();
    // Role 0 passes down to everything inside, without asking Child: a "title" deep in an ignored
    // object cannot be taken for the topic's. The role is worked out before the push, which may
    // move the frames and leave `parent` dangling.
    const int role = parent.role == 0 ? 0 : Child(parent.role, parent, array);
    frames_.push_back({role, array, {}});
    return true;
  }

  bool Close() {
    // Copied first, since the frame is gone after pop_back.
    const int role = frames_.back().role;
    frames_.pop_back();
    if (role != 0) Closed(role);
    if (frames_.empty()) done_ = true;
    return true;
  }

  bool Value(const Scalar& value) {
    if (frames_.empty()) return Fail("the answer is not a JSON object");
    const Frame& frame = frames_.back();
    return frame.role == 0 || Leaf(frame, value);
  }

  std::vector<Frame> frames_;
  bool done_ = false;
  std::string why_;
};

// The first `limit` characters of UTF-8 `text`.
std::string CutCharacters(const std::string& text, size_t limit) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls just
    // before a character's first byte. With limit 2, "aéb" (four bytes) is cut at index 3 and
    // gives "aé".
    if ((byte & 0xC0) != 0x80 && characters++ == limit) return text.substr(0, i);
  }
  return text;
}

// A tag as a list or a topic carries it: a text in the tags array, or (newer
// forums) an object there with its name.
void TagValue(bool in_object, const std::string& key, const Scalar& value,
              std::vector<std::string>* tags) {
  // Values that are no text are skipped, not refused: a strange tag does not cost the whole
  // answer.
  if (value.kind != Scalar::kText || (in_object && key != "name")) return;
  if (tags->size() < kTagLimit) tags->push_back(value.text->substr(0, kTagBytes));
}

class TopicReader : public Reader {
 public:
  TopicReader(DiscourseTopic* topic, int64_t after) : topic_(topic), after_(after) {}

 private:
  // kOther must stay first: its value 0 is the role Reader does not look into.
  enum Role { kOther, kRoot, kPostStream, kStream, kPosts, kPost, kTags, kTag };

  int Child(int parent, const Frame& frame, bool array) override {
    switch (parent) {
      case -1:
        return kRoot;
      case kRoot:
        if (frame.key == "post_stream" && !array) return kPostStream;
        if (frame.key == "tags" && array) return kTags;
        return kOther;
      case kPostStream:
        if (frame.key == "stream" && array) {
          // Set when the array opens, so an empty stream can be told from a missing one.
          topic_->has_stream = true;
          return kStream;
        }
        return frame.key == "posts" && array ? kPosts : kOther;
      case kPosts:
        // Posts past the limit are still parsed but not kept; their types stay unknown to the
        // caller.
        if (array || topic_->posts.size() >= kPostsLimit) return kOther;
        // Starts afresh, or a field this post lacks would keep the previous post's value.
        post_ = DiscoursePost{};
        return kPost;
      case kTags:
        return array ? kOther : kTag;
      default:
        return kOther;
    }
  }

  bool Leaf(const Frame& frame, const Scalar& value) override {
    switch (frame.role) {
      case kRoot:
        return RootLeaf(frame.key, value);
      case kStream:
        return StreamId(value);
      case kPost:
        return PostLeaf(frame.key, value);
      case kTags:
      case kTag:
        TagValue(frame.role == kTag, frame.key, value, &topic_->tags);
        return true;
      default:
        return true;
    }
  }

  void Closed(int role) override {
    // Stored at the close because a post's keys may come in any order.
    if (role == kPost) topic_->posts.push_back(post_);
  }

  bool RootLeaf(const std::string& key, const Scalar& value) {
    DiscourseTopic& t = *topic_;
    if (key == "title") {
      // Stricter than the counts: a null title refuses the answer.
      if (value.kind != Scalar::kText) return Fail("the title is not a text");
      t.title = CutCharacters(*value.text, kTitleLimit);
      return true;
    }
    if (key == "id") return Whole(value, kMaxCount, &t.id, "id");
    if (key == "posts_count") return Whole(value, kMaxCount, &t.posts_count, "posts_count");
    if (key == "highest_post_number") {
      return Whole(value, kMaxCount, &t.highest_post_number, "highest_post_number");
    }
    if (key == "category_id") return Whole(value, kMaxCount, &t.category_id, "category_id");
    if (key == "last_posted_at" && value.kind == Scalar::kText) {
      t.last_posted_at = ParseIsoTime(*value.text);
    } else if (key == "visible" && value.kind == Scalar::kBool) {
      t.visible = value.flag;
    } else if (key == "archetype" && value.kind == Scalar::kText) {
      t.archetype = value.text->substr(0, kKeyLimit);
    }
    return true;
  }

  bool StreamId(const Scalar& value) {
    if (value.kind != Scalar::kWhole) return Fail("post_stream.stream holds a non-number");
    DiscourseTopic& t = *topic_;
    ++t.stream_size;
    // A running maximum, as nothing here relies on the ids being in order.
    if (value.whole > t.stream_max_id) t.stream_max_id = value.whole;
    if (value.whole > after_) {
      // The list is capped but newer_count is not; NewReplies uses the difference to count the ids
      // not kept. With after_ 100, the ids 90, 101 and 105 give stream_size 3, newer_count 2 and
      // stream_max_id 105.
      if (t.newer.size() < kNewerLimit) t.newer.push_back(value.whole);
      ++t.newer_count;
    }
    return true;
  }

  bool PostLeaf(const std::string& key, const Scalar& value) {
    if (key == "id" || key == "post_number" || key == "post_type") {
      if (value.kind != Scalar::kWhole) return Fail("a post's " + key + " is not a number");
      (key == "id" ? post_.id : key == "post_number" ? post_.number : post_.type) = value.whole;
    } else if (key == "action_code") {
      post_.action = value.kind == Scalar::kText && !value.text->empty();
    }
    return true;
  }

  DiscourseTopic* topic_;
  int64_t after_;
  DiscoursePost post_;
};

class ListReader : public Reader {
 public:
  explicit ListReader(DiscourseList* list) : list_(list) {}

 private:
  enum Role { kOther, kRoot, kTopicList, kTopics, kItem, kTags, kTag };

  int Child(int parent, const Frame& frame, bool array) override {
    switch (parent) {
      case -1:
        return kRoot;
      case kRoot:
        return frame.key == "topic_list" && !array ? kTopicList : kOther;
      case kTopicList:
        return frame.key == "topics" && array ? kTopics : kOther;
      case kTopics:
        if (array || list_->topics.size() >= kListLimit) return kOther;
        item_ = DiscourseListItem{};
        has_id_ = false;
        return kItem;
      case kItem:
        return frame.key == "tags" && array ? kTags : kOther;
      case kTags:
        return array ? kOther : kTag;
      default:
        return kOther;
    }
  }

  bool Leaf(const Frame& frame, const Scalar& value) override {
    switch (frame.role) {
      case kTopicList:
        if (frame.key == "more_topics_url") {
          // A null or empty address means the last page, which ReadList takes as having seen the
          // complete list.
          list_->more = value.kind == Scalar::kText && !value.text->empty();
        }
        return true;
      case kItem:
        return ItemLeaf(frame.key, value);
      case kTags:
      case kTag:
        TagValue(frame.role == kTag, frame.key, value, &item_.tags);
        return true;
      default:
        return true;
    }
  }

  void Closed(int role) override {
    if (role != kItem) return;
    // An item without an id, or with a null one, is dropped quietly. item_ may be moved from,
    // since Child assigns a new one when the next item opens.
    if (has_id_) list_->topics.push_back(std::move(item_));
  }

  bool ItemLeaf(const std::string& key, const Scalar& value) {
    DiscourseListItem& i = item_;
    if (key == "id") {
      std::optional<int64_t> id;
      if (!Whole(value, kMaxCount, &id, "a topic's id")) return false;
      has_id_ = id.has_value();
      i.id = id.value_or(0);
      return true;
    }
    if (key == "posts_count") return Whole(value, kMaxCount, &i.posts_count, "posts_count");
    if (key == "highest_post_number") {
      return Whole(value, kMaxCount, &i.highest_post_number, "highest_post_number");
    }
    if (key == "category_id") return Whole(value, kMaxCount, &i.category_id, "category_id");
    if ((key == "last_posted_at" || key == "bumped_at") && value.kind == Scalar::kText) {
      (key == "bumped_at" ? i.bumped_at : i.last_posted_at) = ParseIsoTime(*value.text);
    } else if (key == "pinned" && value.kind == Scalar::kBool) {
      i.pinned = value.flag;
    }
    return true;
  }

  DiscourseList* list_;
  DiscourseListItem item_;
  bool has_id_ = false;
};

// `count` decimal digits at `*at`, moved past.
bool Digits(std::string_view text, size_t* at, size_t count, int* out) {
  // On failure neither *at nor *out changes.
  if (*at + count > text.size()) return false;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *at += count;
  *out = value;
  return true;
}

bool Expect(std::string_view text, size_t* at, char c) {
  // A mismatch leaves *at in place, so callers can try another character or treat this one as
  // optional.
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

}  // namespace

bool IsReply(const DiscoursePost& post) {
  // The type alone decides; the post's action is not consulted.
  return post.type == 1;
}

// Ids above `after` are gathered in `newer`; the largest int64_t, as passed for a first reading,
// gathers none. After a refusal the half-filled topic is discarded.
std::optional<DiscourseTopic> ReadDiscourseTopic(std::string_view json, int64_t after,
                                                 std::string* why) {
  DiscourseTopic topic;
  TopicReader reader(&topic, after);
  if (!reader.Run(json, why)) return std::nullopt;
  return topic;
}

std::optional<DiscourseList> ReadDiscourseList(std::string_view json, std::string* why) {
  DiscourseList list;
  ListReader reader(&list);
  if (!reader.Run(json, why)) return std::nullopt;
  return list;
}

std::optional<int64_t> ParseIsoTime(std::string_view text) {
  size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The widths are fixed: "2024-1-5" fails at the month, whose second character is no digit.
  if (!Digits(text, &at, 4, &year) || !Expect(text, &at, '-') || !Digits(text, &at, 2, &month) ||
      !Expect(text, &at, '-') || !Digits(text, &at, 2, &day) ||
      !(Expect(text, &at, 'T') || Expect(text, &at, ' ')) || !Digits(text, &at, 2, &hour) ||
      !Expect(text, &at, ':') || !Digits(text, &at, 2, &minute) || !Expect(text, &at, ':') ||
      !Digits(text, &at, 2, &second)) {
    return std::nullopt;
  }
  int64_t millis = 0;
  if (Expect(text, &at, '.')) {
    // Milliseconds from the first three digits; any further ones are finer.
    int64_t scale = 100;
    const size_t first = at;
    // ".5" gives 500; ".1239" gives 123, because scale has reached 0 by the fourth digit.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      millis += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  int64_t offset_minutes = 0;
  if (at < text.size()) {
    const char sign = text[at];
    // A Z with text after it is not moved past, so the end check below refuses it. A time without
    // any zone is read as UTC.
    if (sign == 'Z' && at + 1 == text.size()) {
      ++at;
    } else if (sign == '+' || sign == '-') {
      ++at;
      int oh = 0, om = 0;
      if (!Digits(text, &at, 2, &oh)) return std::nullopt;
      // The result is ignored on purpose, as the colon is optional: "+0530" and "+05:30" both give
      // 330 minutes. The minutes themselves are required.
      Expect(text, &at, ':');
      if (!Digits(text, &at, 2, &om) || oh > 23 || om > 59) return std::nullopt;
      offset_minutes = (sign == '+' ? 1 : -1) * (int64_t{oh} * 60 + om);
    }
  }
  // Second 60 is let through for leap seconds and runs into the next minute.
  if (at != text.size() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Refuses what two digits allow but the calendar does not, such as month 13 or 30 February.
  if (!date.ok()) return std::nullopt;
  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // The offset is subtracted to reach UTC: 1970-01-01T01:00:00.250+01:00 is 3600 - 3600 = 0
  // seconds, so 250 is returned.
  const int64_t seconds =
      days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second - offset_minutes * 60;
  return seconds * 1000 + millis;
}
