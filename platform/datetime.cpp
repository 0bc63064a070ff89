// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {
namespace {

// Converts between calendar fields and fractional day counts, and reads the current local time.
// EncodeDateTime and FormatDateTime both go through day numbers relative to 1970, shifted by one
// shared constant, so that each undoes the other's offset. Now encodes the system clock's local
// time unless a replacement clock is set. That clock lives in a function-local static, created on
// first use.
std::function<DateTime()>& Clock() {
  static std::function<DateTime()> clock;
  return clock;
}

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long DaysFromCivil(long y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last:
  // 2024-02-29 becomes day 365 of 2023, counted from March 1 as day 0.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

// The inverse of DaysFromCivil: day 0 gives 1970-01-01.
void CivilFromDays(long z, long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

constexpr long kDaysFrom1899To1970 = 25569;
constexpr long long kMsPerDay = 86400000LL;

}  // namespace

// An empty function brings the system clock back, as Now tests it before calling.
void SetClockForTest(std::function<DateTime()> clock) {
  Clock() = std::move(clock);
}

DateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                        int millisecond) {
  long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
              kDaysFrom1899To1970;
  double fraction = ((hour * 60.0 + minute) * 60.0 + second + millisecond / 1000.0) / 86400.0;
  // Before 1899-12-30 the fraction counts away from zero, as in the day-count format.
  const auto whole = static_cast<double>(days);
  // 06:00 on 1899-12-29 is day -1 and becomes -1.25, not -0.75.
  return days >= 0 ? whole + fraction : whole - fraction;
}

DateTime Now() {
  if (Clock()) return Clock()();
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
}

std::string FormatDateTime(DateTime value) {
  // NaN, infinities and such values print as 1899-12-30 00:00:00; casting them to long below could
  // be undefined.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) value = 0;  // far outside any calendar
  double whole = std::trunc(value);
  long long ms = std::llround(std::fabs(value - whole) * kMsPerDay);
  long days = static_cast<long>(whole);
  if (ms >= kMsPerDay) {  // rounding reached midnight
    ms -= kMsPerDay;
    days += value >= 0 ? 1 : -1;
  }
  long y;
  unsigned m, d;
  CivilFromDays(days - kDaysFrom1899To1970, y, m, d);
  // Drops the milliseconds: 12:00:00.999 prints as 12:00:00.
  long long secs = ms / 1000;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04ld-%02u-%02u %02lld:%02lld:%02lld", y, m, d, secs / 3600,
                secs / 60 % 60, secs % 60);
  return buf;
}

}  // namespace platform
