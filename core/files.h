// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/forum_data.h"

class SetupGrid;

// Result codes of the four file operations.
enum : int {
  kFileOk = 0,
  kFileBadSize = 1,   // wrong size, or a failed or short read
  kFileNoAccess = 5,  // cannot be opened, created or written in full
  kFileNothing = 6,   // nothing to do: an empty list, a file shorter than one record
};

// posts.dat in the current directory: N records of 534 bytes.
int LoadPosts(ForumData& window);
int SavePosts(ForumData& window);

// setup.dat in the current directory: one record of 1983 bytes.
int LoadSetup(ForumData& window, SetupGrid& grid);
int SaveSetup(ForumData& window, SetupGrid& grid);

// The grid's values copied into the record: rows 1-9 and 11 trimmed and cut to
// their field, row 10 through ParseIntDef with the default 300.
void CopyGridToSetup(const SetupGrid& grid, SSetupInfo& setup);
