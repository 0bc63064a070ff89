// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/engine.h"

// How an engine's page links number the pages.
enum class Paging {
  kOffset,  // the first post's place from 0 (phpBB's start=, SMF's topic=N.start)
  kNumber,  // the page's number from 1
};

// One forum engine's default theme, read without its words: each expression
// anchors on markup and attributes, so that a board in any language reads the
// same. "{id}" in an expression stands for the topic number.
struct EnginePreset {
  const char* name;
  const char* page_url;     // the topic's first page below the forum, {id}
  const char* title_regex;  // group 1: the title
  // Group 1: the number of posts the page prints, the opening one included;
  // nullptr where the theme prints none: the posts are then counted.
  const char* count_regex;
  const char* post_regex;  // one match a post; group 1: its id
  // One match a link to another page of the topic; group 1: its address,
  // group 2: its page (see paging). The largest is the last page.
  const char* page_link_regex;
  Paging paging;
  const char* anchor;  // a post's place on its page, {post} for its id
  // A page that says there is no such topic (where the engine answers it with
  // status 200); group 1, where there is one: what it says. Looked for only
  // on a page without the title.
  const char* missing_regex;
  // Query variables of the engine's own addresses that carry a session, left
  // out of every address the bridge hands on.
  const char* session_vars;
};

// What --engine takes, for messages.
extern const char kEngineNames[];

// The presets by name, and a preset's, or nullptr.
const std::vector<EnginePreset>& EnginePresets();
const EnginePreset* FindPreset(std::string_view name);

// Where a reading failed, for a person to follow: the expression that did
// not match on the page read last.
struct ReadTrace {
  std::string expression;
};

// The topic's page, and where the theme prints no total its last page too,
// read by a preset. `forum` as in BridgeOptions.
class PresetEngine : public ForumEngine {
 public:
  // One GET, spaced as the bridge spaces them; throws HttpError when no
  // answer came.
  using Fetcher = std::function<HttpReply(const std::string& url)>;

  // Once *cancel is set, a reading under way ends as a failure.
  PresetEngine(const EnginePreset& preset, std::string forum,
               const std::atomic<bool>* cancel = nullptr);

  std::string FetchAddress(int32_t id) const override;
  std::string PageAddress(int32_t id) const override;
  Reading Lookup(int32_t id, Upstream& upstream) override;
  // The same through `fetch`, a failure's page and expression written into
  // *trace.
  Reading Look(int32_t id, const Fetcher& fetch, ReadTrace* trace = nullptr) const;

 protected:
  Reading ReadBody(int32_t id, const HttpReply& reply) const override;

 private:
  const EnginePreset& preset_;
  std::string forum_;
  const std::atomic<bool>* cancel_;
};
