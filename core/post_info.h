// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "platform/datetime.h"

// A watched post's row in the table of watched posts, as the listener's
// notification step sees it: the step hands it the count and time that the
// listener stored, and the table decides how they look.
class PostRow {
 public:
  virtual void ShowStored(int32_t replies, platform::DateTime last_request) = 0;
  // A call that tells the table, whenever it is made, that the user opened this
  // row's topic (from a notice that offered it). It holds neither the row nor
  // the record: once the row is gone, it does nothing.
  virtual std::function<void()> OpenedLater() const = 0;

 protected:
  ~PostRow() = default;
};

// One watched post. Text fields hold zero-terminated cp1251 text.
struct SPostInfo {
  char title[255] = {};
  int32_t forum_id = 0;
  int32_t post_id = 0;
  int32_t replies = 0;
  char session[255] = {};
  platform::DateTime last_request = 0.0;
  PostRow* list_item = nullptr;  // the post's table row, or none; meaningless on disk
};

// The watched posts in the order of loading, then of adding, read by position.
// It holds the records that its owner frees. Every removal is counted, so that
// a reader that let go of data_lock can tell at once whether a record it took
// may have left the list meanwhile.
class post_list {
 public:
  using const_iterator = std::vector<SPostInfo*>::const_iterator;

  post_list() = default;
  post_list(std::initializer_list<SPostInfo*> posts) : posts_(posts) {}
  // Not copied: a copy would start its removal count anew.
  post_list(const post_list&) = delete;
  post_list& operator=(const post_list&) = delete;
  post_list& operator=(std::initializer_list<SPostInfo*> posts);

  size_t size() const { return posts_.size(); }
  bool empty() const { return posts_.empty(); }
  SPostInfo* operator[](size_t i) const { return posts_[i]; }
  SPostInfo* front() const { return posts_.front(); }
  SPostInfo* back() const { return posts_.back(); }
  const_iterator begin() const { return posts_.begin(); }
  const_iterator end() const { return posts_.end(); }

  void reserve(size_t n) { posts_.reserve(n); }
  void push_back(SPostInfo* post) { posts_.push_back(post); }
  // Takes `post` out of the list (the caller frees it).
  void remove(const SPostInfo* post);
  void clear();

  // How many times records have left the list.
  uint64_t removals() const { return removals_; }

 private:
  std::vector<SPostInfo*> posts_;
  uint64_t removals_ = 0;
};

// The 534-byte record of posts.dat: numbers little-endian at unaligned offsets.
constexpr size_t kPostRecordSize = 534;
void EncodePostRecord(const SPostInfo& post, unsigned char (&image)[kPostRecordSize]);
// Fills `post` from a record image; list_item is left none whatever the image
// holds, and each text field is cut to its first 254 bytes.
void DecodePostRecord(const unsigned char (&image)[kPostRecordSize], SPostInfo& post);
