// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/post_info.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"

// Keeps the list of watched posts and converts a post to and from its fixed-size disk record.
// Assigning, removing and clearing raise the removal count only when the list held something to
// drop, so an unchanged count means no record has left. The encoder and decoder share one set of
// offsets and must change together.
post_list& post_list::operator=(std::initializer_list<SPostInfo*> posts) {
  if (!posts_.empty()) ++removals_;
  posts_.assign(posts);
  return *this;
}

void post_list::remove(const SPostInfo* post) {
  if (std::erase(posts_, post) != 0) ++removals_;
}

void post_list::clear() {
  if (!posts_.empty()) ++removals_;
  posts_.clear();
}

void EncodePostRecord(const SPostInfo& post, unsigned char (&image)[kPostRecordSize]) {
  std::memcpy(image + 0, post.title, 255);
  PutInt32(image + 255, post.forum_id);
  PutInt32(image + 259, post.post_id);
  PutInt32(image + 263, post.replies);
  std::memcpy(image + 267, post.session, 255);
  PutDouble(image + 522, post.last_request);
  // Bytes 530 to 533 are written as zero, so the row pointer never reaches the disk.
  PutInt32(image + 530, 0);
}

void DecodePostRecord(const unsigned char (&image)[kPostRecordSize], SPostInfo& post) {
  std::memcpy(post.title, image + 0, 255);
  post.forum_id = GetInt32(image + 255);
  post.post_id = GetInt32(image + 259);
  post.replies = GetInt32(image + 263);
  std::memcpy(post.session, image + 267, 255);
  post.last_request = GetDouble(image + 522);
  post.list_item = nullptr;
  // A full 255-byte field on disk may hold no zero, so the last byte is forced to end the text.
  post.title[254] = '\0';
  post.session[254] = '\0';
}
