// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/post_info.h"
#include "core/setup_info.h"

// Why a file that is there could not be loaded at start-up.
enum class FileTrouble {
  kNone,       // loaded, or there was none
  kHeld,       // another process holds it
  kNoAccess,   // its permissions keep us out
  kNotAFile,   // a folder, a FIFO, ...: nothing we read
  kReadError,  // the read failed (EIO, ...)
  kWrongSize,  // not a size the file can have
};

// A file that was there but could not be loaded, and where its copy is kept.
struct UnreadFile {
  FileTrouble why = FileTrouble::kNone;
  int64_t size = -1;    // with kWrongSize
  std::string kept_as;  // the copy's name beside the file; empty while none could be made
};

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
  // none. A file that this run could not read is never emptied, and is replaced
  // only once a copy of it is kept (posts_unread.kept_as).
  bool posts_file_read = false;
  // setup.dat was there at start-up but of the wrong size (or its read came
  // short): the save that replaces it with the grid's values keeps a copy first.
  bool setup_file_damaged = false;
  // The files that start-up found but could not load, and where each is kept:
  // posts.dat at once by the loader (or, where that failed, by the save that
  // would replace it), setup.dat by the save that replaces it. Main thread only.
  UnreadFile posts_unread;
  UnreadFile setup_unread;
};

// A new record in its initial state: texts zero over their full width, numbers 0.
SPostInfo* NewPostInfo();
