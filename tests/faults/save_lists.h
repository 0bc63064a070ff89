// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two lists that a killed save alternates between: post n has n replies
// and the title "<word> n".

#include <string>

#include "core/forum_data.h"
#include "core/text.h"

namespace faults {

inline void FillSaveList(ForumData& data, int count, const std::string& word) {
  for (int32_t id = 1; id <= count; ++id) {
    SPostInfo* post = NewPostInfo();
    post->post_id = id;
    post->forum_id = 3;
    post->replies = id;
    post->last_request = 45000.5;
    SetField(post->title, word + " " + std::to_string(id));
    data.post_list.push_back(post);
  }
  data.posts_file_read = true;
}

}  // namespace faults
