// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/datetime.h"

// platform::Now() in these tests: 2024-03-01 12:00:00 plus one second per call.
extern std::atomic<int64_t> test_clock_ticks;
inline platform::DateTime TestClockTime(int64_t ticks) {
  return platform::EncodeDateTime(2024, 3, 1, 12, 0, 0) + static_cast<double>(ticks) / 86400.0;
}
