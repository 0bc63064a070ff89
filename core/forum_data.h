#pragma once

#include "core/post_info.h"
#include "core/setup_info.h"

// What the main window shares with the listener, all guarded by data_lock: the
// watched posts and the parameters in force.
struct TForumData {
  TForumData();
  ~TForumData();  // frees any records still in the list
  TForumData(const TForumData&) = delete;
  TForumData& operator=(const TForumData&) = delete;

  ::post_list post_list;
  ::SSetupInfo SSetupInfo;

  // Whether posts.dat may be replaced by a save: it was read whole, or there was
  // none. A file that this run could not read is never emptied, and is kept as
  // posts.dat.bak before the first save replaces it.
  bool posts_file_read = false;
};

// A new record in its initial state: texts zero over their full width, numbers 0.
SPostInfo* NewPostInfo();
