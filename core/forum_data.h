// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/post_info.h"
#include "core/setup_info.h"

// What the main window shares with the listener, all guarded by data_lock: the
// watched posts and the parameters in force.
struct ForumData {
  ForumData();
  ~ForumData();  // frees any records still in the list
  ForumData(const ForumData&) = delete;
  ForumData& operator=(const ForumData&) = delete;

  ::post_list post_list;
  ::SSetupInfo SSetupInfo;

  // Whether posts.dat may be replaced by a save: it was read whole, or there was
  // none. A file that this run could not read is never emptied, and is kept as
  // posts.dat.bak before the first save replaces it.
  bool posts_file_read = false;
  // setup.dat was there at start-up but of the wrong size (or its read came
  // short): the save that replaces it with the grid's values keeps it first as
  // setup.dat.bak, so that the user's addresses can still be recovered.
  bool setup_file_damaged = false;
};

// A new record in its initial state: texts zero over their full width, numbers 0.
SPostInfo* NewPostInfo();
