#include "core/forum_data.h"

#include <cstring>

#include "core/data_lock.h"

platform::CriticalSection data_lock;

TForumData::TForumData() {
  std::memset(&SSetupInfo, 0, sizeof SSetupInfo);
}

TForumData::~TForumData() {
  for (SPostInfo* post : post_list) delete post;
  post_list.clear();
}

SPostInfo* NewPostInfo() {
  return new SPostInfo{};
}
