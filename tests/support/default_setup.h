#pragma once

#include "core/files.h"
#include "core/setup_info.h"

// The settings a new installation starts with: every row of the grid at its
// default, taken in as a save takes the grid's values.
inline SSetupInfo DefaultSetup() {
  SSetupInfo setup{};
  CopyGridToSetup(TSetupValues(), setup);
  return setup;
}
