// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/options.h"

struct HttpReply;
class Upstream;

// What the bridge read of one topic.
struct TopicInfo {
  std::string title;     // UTF-8
  int64_t messages = 0;  // the number read: posts_count, or the count expression's
  std::string newest;    // the forum's address of the newest reply
};

enum class Outcome {
  kFound,
  kUnknown,  // the forum says there is no such topic
  kBusy,     // the forum asks us to wait (429) or is failing (5xx)
  kFailed,   // no answer, or one that cannot be read
};

struct Reading {
  Outcome outcome = Outcome::kFailed;
  TopicInfo topic;
  std::string why;  // for the log, when not found
};

// One forum engine: where a topic is read and how its answer reads. The
// bridge calls it from one thread at a time.
class ForumEngine {
 public:
  virtual ~ForumEngine() = default;
  // What the bridge fetches for topic `id`.
  virtual std::string FetchAddress(int32_t id) const = 0;
  // The topic's own page, where the newest reply is not known.
  virtual std::string PageAddress(int32_t id) const = 0;
  // Topic `id` read off the forum through `upstream`, in as many requests as
  // the engine needs: by default FetchAddress once, read by Read. HttpError
  // and ForumPaused from `upstream` may pass through.
  virtual Reading Lookup(int32_t id, Upstream& upstream);
  // A round of the program's count questions begins; `previous` topics were
  // asked in the one before (0: not known).
  virtual void BeginRound(size_t /*previous*/) {}
  // The forum's answer for topic `id`: a missing topic by its status (404,
  // 410), a busy forum by 429 or 5xx, any other status than 2xx a failure.
  Reading Read(int32_t id, const HttpReply& reply) const;

 protected:
  // A 2xx answer's body.
  virtual Reading ReadBody(int32_t id, const HttpReply& reply) const = 0;
};

// The engine the options name; they have been checked by ParseBridgeOptions.
// Discourse's opens its memory (see BridgeOptions::state_dir), and throws
// MemoryError when it cannot; `log` takes its lines. Once *cancel is set, a
// page rule's reading under way ends as a failure.
std::unique_ptr<ForumEngine> MakeEngine(const BridgeOptions& options,
                                        const std::function<void(const std::string&)>& log = {},
                                        const std::atomic<bool>* cancel = nullptr);

// The count the checker answers: messages less the offset, never below 0;
// nothing when it does not fit the program's 32-bit count.
std::optional<int32_t> AnsweredCount(int64_t messages, int offset);

// A topic number as the program sends it: decimal digits only, 1 to 2^31-1.
std::optional<int32_t> ParseTopicNumber(std::string_view text);

// `path_template` with "{id}" and "{count}" replaced by the numbers' digits.
std::string FillTemplate(std::string_view path_template, int32_t id, int32_t count);
