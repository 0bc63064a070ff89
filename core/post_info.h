#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "platform/datetime.h"

class QTreeWidgetItem;

// One watched post. Text fields hold zero-terminated cp1251 text.
struct SPostInfo {
  char title[255] = {};
  int32_t forum_id = 0;
  int32_t post_id = 0;
  int32_t replies = 0;
  char session[255] = {};
  platform::DateTime last_request = 0.0;
  QTreeWidgetItem* list_item = nullptr;  // the post's table row; meaningless on disk
};

// The watched posts in the order of loading, then of adding; it owns its records.
using post_list = std::list<SPostInfo*>;

// The 534-byte record of posts.dat: numbers little-endian at unaligned offsets.
constexpr size_t kPostRecordSize = 534;
void EncodePostRecord(const SPostInfo& post, unsigned char (&image)[kPostRecordSize]);
// Fills `post` from a record image; list_item is left none whatever the image
// holds, and each text field is cut to its first 254 bytes.
void DecodePostRecord(const unsigned char (&image)[kPostRecordSize], SPostInfo& post);
