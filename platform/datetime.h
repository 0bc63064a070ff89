// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace platform {

// Date-times are day counts: the whole part counts days since 1899-12-30, the
// fraction is the time of day, in local time.
using DateTime = double;

// The current local date-time.
DateTime Now();
// Test seam: a clock that replaces the system's while set.
void SetClockForTest(std::function<DateTime()> clock);

// Day count of a local calendar date and time of day.
DateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                        int millisecond = 0);
// "yyyy-mm-dd hh:nn:ss".
std::string FormatDateTime(DateTime value);

}  // namespace platform
