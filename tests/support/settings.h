// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Settings as the tests make them: the grid's defaults with some rows changed,
// taken in as the program takes the grid's values.

#include <string>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/forum_data.h"
#include "core/setup_info.h"

// A forum page address for the tests, other than the example one, which
// refuses every add; nothing listens there.
inline constexpr char kTestForumUrl[] = "http://127.0.0.1:9/forums/index.php";

// Grid rows (kCheckerUrlRow, …) and their values, cp1251.
using SetupRows = std::vector<std::pair<int, std::string>>;

// The settings a new installation starts with, `changed` rows put in.
inline SSetupInfo DefaultSetup(const SetupRows& changed = {}) {
  SetupValues grid;
  for (const auto& [row, value] : changed) grid.SetRowValue(row, value);
  SSetupInfo setup{};
  CopyGridToSetup(grid, setup);
  return setup;
}

// setup.dat in the current directory with those settings, saved as the
// program saves it; false if it could not be.
inline bool SaveSetupRows(const SetupRows& changed) {
  SetupValues grid;
  for (const auto& [row, value] : changed) grid.SetRowValue(row, value);
  ForumData data;
  return SaveSetup(data, grid) == kFileOk;
}
