// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

// What the bridge remembers of one Discourse topic between its readings.
struct TopicRecord {
  int32_t id = 0;
  std::string title;                // UTF-8
  int64_t messages = 0;             // the posts counted: the opening post and every reply seen
  int64_t max_post_id = 0;          // the newest post id seen in the topic
  int64_t highest_post_number = 0;  // as last read: where the newest reply is
  // As the forum last gave them; a topic list that shows other values says
  // that the topic changed.
  std::optional<int64_t> posts_count;
  std::optional<int64_t> last_posted_at;  // forum time, ms since 1970
  // The forum time (ms) up to which the above is known to hold; nothing: the
  // topic must be read before it is answered from memory.
  std::optional<int64_t> confirmed_at;
  // Whether a topic list would show the topic: visible, regular, and in a
  // category and with tags that the list has been seen to show.
  std::optional<int64_t> category_id;
  std::vector<std::string> tags;
  bool visible = false;  // visible and a regular topic
  // The validators of the topic's last answer, for a conditional request of
  // the same address: the one asked near post `validated_near` (0: none).
  std::string etag;
  std::string last_modified;
  int64_t validated_near = 0;
  int64_t read_at = 0;  // this machine's time (s since 1970) of the last reading
};

// A failure of the database: the file cannot be read or written.
class MemoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bridge's memory of a forum's topics in one SQLite database (WAL, every
// commit synced, a busy timeout, the file readable by its owner only). Several
// bridges may share the file: each change is one transaction that re-reads
// what it changes. One thread at a time uses an object.
class TopicMemory {
 public:
  // Opens the database at `path`, making it and its folder (owner-only) where
  // they are missing. Throws MemoryError with the reason.
  explicit TopicMemory(const std::string& path);
  ~TopicMemory();
  TopicMemory(const TopicMemory&) = delete;
  TopicMemory& operator=(const TopicMemory&) = delete;

  // Runs `change` in one write transaction: all of its changes reach the
  // file, or none (an exception out of it, a full disk, a lock held too long).
  // False, with the reason, when they did not.
  bool Write(const std::function<void()>& change, std::string* error);

  // The reads and writes; a write outside Write is a transaction of its own.
  // Each throws MemoryError.
  std::optional<TopicRecord> Find(int32_t id);
  std::vector<TopicRecord> All();
  void Put(const TopicRecord& record);
  void SetConfirmed(int32_t id, std::optional<int64_t> at);

  // Small values of the whole forum (the list's validators, the last round's
  // size, ...), by name.
  std::optional<int64_t> Number(std::string_view key);
  void SetNumber(std::string_view key, std::optional<int64_t> value);
  std::string Text(std::string_view key);
  void SetText(std::string_view key, std::string_view value);

  // The categories and tags seen in a topic list: kind "category" or "tag".
  bool Listed(std::string_view kind, std::string_view name);
  void AddListed(std::string_view kind, std::string_view name);

  const std::string& path() const { return path_; }

 private:
  void Exec(const char* sql);

  std::string path_;
  sqlite3* db_ = nullptr;
};

// The folder of the bridge's memory: $XDG_STATE_HOME/niteglaz, or
// ~/.local/state/niteglaz; empty when neither HOME nor XDG_STATE_HOME is set.
std::string DefaultStateDir();

// The memory's file name for `forum` (scheme://host[:port][/path]), one per
// host, port and path, whatever the scheme and the host's case:
// discourse-HOST.sqlite for a plain host, else discourse-READABLE_HASH.sqlite,
// READABLE the address in letters, digits, '.', '-' and '_', HASH 16 hex
// digits of its SHA-256.
std::string MemoryFileName(std::string_view forum);
