// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/forum_data.h"

#include <cstring>

#include "core/data_lock.h"

// Defines the shared lock and the lifetime of the shared state: settings start as zero bytes, and
// posts still listed are deleted at destruction.
platform::CriticalSection data_lock;

ForumData::ForumData() {
  std::memset(&SSetupInfo, 0, sizeof SSetupInfo);
}

ForumData::~ForumData() {
  for (SPostInfo* post : post_list) delete post;
  post_list.clear();
}

SPostInfo* NewPostInfo() {
  return new SPostInfo{};
}
