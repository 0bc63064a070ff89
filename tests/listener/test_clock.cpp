// SPDX-License-Identifier: GPL-3.0-or-later
// The listener tests' clock: platform::Now() moves one second on every reading.

#include "test_clock.h"

#include "support/test_main.h"

std::atomic<int64_t> test_clock_ticks{0};

namespace {

// Set once, before any thread runs: the listener reads it in its own thread.
const BeforeAnyThread set_up([] {
  platform::SetClockForTest([] { return TestClockTime(test_clock_ticks.fetch_add(1) + 1); });
});

}  // namespace
