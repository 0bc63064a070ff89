// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QString>
#include <QStringDecoder>
#include <filesystem>
#include <optional>

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/desktop.h"
#include "platform/file.h"
#include "support/temp_dir.h"

// Pins down date numbers, cp1251 conversion, current-directory paths and the choice of Qt platform
// plugin with fixed inputs and outputs. The tests hand no data to each other, but the clock,
// working directory and environment belong to the whole process. A test that changes one of them
// must finish its checks before it resets it.
TEST(DateTime, DayCountsAndTheirText) {
  EXPECT_EQ(platform::EncodeDateTime(1899, 12, 30, 0, 0, 0), 0.0);
  EXPECT_EQ(platform::EncodeDateTime(1900, 1, 1, 12, 0, 0), 2.5);
  // Milliseconds are cut, not rounded, so 23:59:59.999 stays on its day. A value 1e-10 of a day
  // (about 9 microseconds) short of midnight counts as midnight. Below zero the fraction still
  // runs forward: -1.25 is day -1, 1899-12-29, plus a quarter day, 06:00.
  const std::pair<double, const char*> cases[] = {
      {0.0, "1899-12-30 00:00:00"},
      {2.5, "1900-01-01 12:00:00"},
      {platform::EncodeDateTime(2026, 12, 22, 23, 59, 59), "2026-12-22 23:59:59"},
      {platform::EncodeDateTime(2024, 2, 29, 7, 5, 3), "2024-02-29 07:05:03"},
      {platform::EncodeDateTime(2026, 12, 22, 23, 59, 59, 999), "2026-12-22 23:59:59"},
      {platform::EncodeDateTime(2026, 12, 22, 0, 0, 0) - 1e-10, "2026-12-22 00:00:00"},
      {-1.25, "1899-12-29 06:00:00"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(platform::FormatDateTime(value), text);
}

TEST(DateTime, NowIsLocalTimeAndCanBeReplaced) {
  const double now = platform::Now();
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  const double expected =
      platform::EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec);
  // Now() was read before std::time, so the second may have turned in between; five seconds are
  // allowed, as a part of a day.
  EXPECT_NEAR(now, expected, 5.0 / 86400);
  platform::SetClockForTest([] { return 42.0; });
  EXPECT_EQ(platform::Now(), 42.0);
  platform::SetClockForTest(nullptr);
}

TEST(Cp1251, ScreenAndStorageTexts) {
  EXPECT_EQ(platform::FromCp1251("\xCD\xE8\xF2\xFC \xB9 \x88"), QString::fromUtf8("Нить № €"));
  EXPECT_EQ(platform::ToCp1251(QString::fromUtf8("Нить № €")), "\xCD\xE8\xF2\xFC \xB9 \x88");
  // Unassigned 0x98 survives a round trip; what cp1251 cannot hold becomes "?".
  EXPECT_EQ(platform::ToCp1251(platform::FromCp1251("\x98")), "\x98");
  // The emoji is two UTF-16 units in the QString but must give one "?", while 0x1a is itself a
  // cp1251 byte and passes unchanged.
  EXPECT_EQ(platform::ToCp1251(QString::fromUtf8("a中😀b\x1a")), "a??b\x1a");
  EXPECT_EQ(platform::Utf8ToCp1251("Ошибка"), "\xCE\xF8\xE8\xE1\xEA\xE0");
}

TEST(Path, CurrentDirectoryPlusName) {
  TempCurrentDir dir;
  EXPECT_EQ(platform::PathInCurrentDir("posts.dat"),
            std::filesystem::canonical(dir.path()).string() + "/posts.dat");
  // The root already ends in a slash, so plain joining would give "//posts.dat".
  std::filesystem::current_path("/");
  EXPECT_EQ(platform::PathInCurrentDir("posts.dat"), "/posts.dat");

  // A removed folder has no name: no path at all, never one at the root.
  std::filesystem::create_directory(dir / "gone");
  // Enter the folder first, then remove it: the process stays in a directory that no longer has a
  // path to report.
  std::filesystem::current_path(dir / "gone");
  std::filesystem::remove(dir / "gone");
  EXPECT_EQ(platform::PathInCurrentDir("posts.dat"), "");
  std::filesystem::current_path(dir.path());
}

TEST(Cp1251, EveryByteDecodesAsTheCodecDecodesIt) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  QStringDecoder codec("windows-1251");
  // The first byte is NUL, so the length is given; read as a C string the input would be empty.
  EXPECT_EQ(platform::FromCp1251(all), codec.decode(QByteArray(all.data(), 256)));
}

// XWayland first unless the user chose, and only the displays the session
// names; the choice does not reach the programs started later, the user's own does.
TEST(DefaultPlatform, XcbFirstUnlessTheUserChose) {
  const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
  // Unset and empty are different states, and an optional keeps them apart so that each variable
  // can be put back as it was.
  const std::optional<QByteArray> saved_x11 =
      qEnvironmentVariableIsSet("DISPLAY") ? std::optional(qgetenv("DISPLAY")) : std::nullopt;
  const std::optional<QByteArray> saved_wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
                                                      ? std::optional(qgetenv("WAYLAND_DISPLAY"))
                                                      : std::nullopt;
  const auto set = [](const char* name, const char* value) {
    if (value) {
      qputenv(name, value);
    } else {
      qunsetenv(name);
    }
  };
  struct Case {
    const char* set;  // nullptr: not set
    const char* display;
    const char* wayland_display;
    const char* during;
    const char* after;  // nullptr: not set
  };
  // Without a user's choice the list follows the display variables, and the variable is gone
  // afterwards, even in the second row, where it began empty. A user's value outlasts both calls,
  // even "xcb" with no DISPLAY.
  const Case cases[] = {
      {nullptr, ":1", "wayland-1", "xcb;wayland", nullptr},
      {"", ":1", "wayland-1", "xcb;wayland", nullptr},
      {nullptr, ":1", nullptr, "xcb", nullptr},
      {nullptr, nullptr, "wayland-1", "wayland", nullptr},
      {nullptr, "", "", "xcb;wayland", nullptr},
      {"wayland", ":1", "wayland-1", "wayland", "wayland"},
      {"xcb", nullptr, "wayland-1", "xcb", "xcb"},
  };
  for (const Case& c : cases) {
    set("QT_QPA_PLATFORM", c.set);
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.wayland_display);
    platform::ChooseDefaultPlatform();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray(c.during)) << (c.set ? c.set : "unset");
    platform::ForgetDefaultPlatform();
    EXPECT_EQ(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"), c.after != nullptr);
    if (c.after) {
      EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray(c.after));
    }
  }
  set("DISPLAY", saved_x11 ? saved_x11->constData() : nullptr);
  set("WAYLAND_DISPLAY", saved_wayland ? saved_wayland->constData() : nullptr);
  qputenv("QT_QPA_PLATFORM", saved);
}
