// SPDX-License-Identifier: GPL-3.0-or-later
// Discourse answers of any bytes, read as the bridge reads a topic and a page
// of the topic list (the first two bytes are the post id to collect newer
// ones after). Nothing read breaks its bounds: a title of valid UTF-8 cut to
// what the program holds, the kept lists no longer than their limits, only ids
// above the one given; and what is not read says why.

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/discourse_json.h"
#include "fuzz_support.h"

namespace {

size_t Characters(std::string_view utf8) {
  size_t n = 0;
  for (const unsigned char c : utf8) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t after = data[0] << 8 | data[1];
  const std::string_view json(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::string why;
  const std::optional<DiscourseTopic> topic = ReadDiscourseTopic(json, after, &why);
  if (topic) {
    if (topic->title) {
      fuzz::Check(fuzz::ValidUtf8(*topic->title), "the title is valid UTF-8");
      fuzz::Check(Characters(*topic->title) <= kTitleLimit, "the title is cut to the limit");
    }
    fuzz::Check(topic->newer.size() <= kNewerLimit && topic->posts.size() <= kPostsLimit &&
                    topic->tags.size() <= kTagLimit,
                "the kept lists are bounded");
    fuzz::Check(topic->newer_count >= static_cast<int64_t>(topic->newer.size()),
                "all the newer ids are counted");
    for (const int64_t id : topic->newer) fuzz::Check(id > after, "only ids above the one given");
  } else {
    fuzz::Check(!why.empty(), "a topic not read says why");
  }

  why.clear();
  const std::optional<DiscourseList> list = ReadDiscourseList(json, &why);
  if (list) {
    fuzz::Check(list->topics.size() <= kListLimit, "the list is bounded");
    for (const DiscourseListItem& item : list->topics) {
      fuzz::Check(item.tags.size() <= kTagLimit, "a topic's tags are bounded");
    }
  } else {
    fuzz::Check(!why.empty(), "a list not read says why");
  }
  ParseIsoTime(json);
  return 0;
}
