// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main of every test executable that needs an application object
// (test_main.cpp): gtest's own flags read, the offscreen platform unless one
// is named (also when ctest lists the tests without their environment), a
// QApplication that stays when its last window closes, and the Synchronize
// queue run from its event loop.
//
// An executable that must set up its process before any thread exists (the
// disk tests enter a mount namespace of their own, the listener tests set their
// clock) registers that once, at namespace scope:
//
//   const BeforeAnyThread set_up([] { ... });
class BeforeAnyThread {
 public:
  explicit BeforeAnyThread(void (*set_up)());
};
