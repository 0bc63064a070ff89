// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The parameters in force. Text fields hold zero-terminated cp1251 text.
struct SSetupInfo {
  char topic_var[100];
  char forum_var[100];
  char session_var[100];
  char start_var[100];
  char extra_vars[255];
  char checker_url[512];
  char checker_post_var[100];
  char title_key[100];
  char replies_key[100];
  char forum_url[512];
  int32_t interval_sec;
};

// The 1983-byte record of setup.dat: the fields back to back, the number
// little-endian at offset 1979.
constexpr size_t kSetupRecordSize = 1983;
void EncodeSetupRecord(const SSetupInfo& setup, unsigned char (&image)[kSetupRecordSize]);
void DecodeSetupRecord(const unsigned char (&image)[kSetupRecordSize], SSetupInfo& setup);

// The parameter grid's eleven rows, 1 to 11, each named for the field it
// fills. The interval row is interval_sec; the others are text fields (the last,
// forum_url, is stored before the number).
enum SetupRow : int {
  kTopicVarRow = 1,    // topic_var
  kForumVarRow,        // forum_var
  kSessionVarRow,      // session_var
  kStartVarRow,        // start_var
  kExtraVarsRow,       // extra_vars
  kCheckerUrlRow,      // checker_url
  kCheckerPostVarRow,  // checker_post_var
  kTitleKeyRow,        // title_key
  kRepliesKeyRow,      // replies_key
  kIntervalRow,        // interval_sec
  kForumUrlRow,        // forum_url
};
constexpr int kSetupRows = kForumUrlRow;
// The row's key as the grid shows it, and its value when the window is created (UTF-8).
const char* SetupRowKey(int row);
const char* SetupRowDefault(int row);
// The host of the defaults of rows 6 and 11, which stands for the user's forum.
inline constexpr char kExampleHost[] = "forum.example.org";
// Whether `url` (as a row holds it) points at kExampleHost, in any case.
bool PointsAtExampleHost(std::string_view url);
// Whether the checker's or the forum's address in force is still the example:
// nothing can be asked or opened before the user gives the real ones.
bool NeedsForumAddresses(const SSetupInfo& setup);

// The row's text field and its size; nullptr for the interval row.
char* SetupRowField(SSetupInfo& setup, int row, size_t* size);
const char* SetupRowField(const SSetupInfo& setup, int row, size_t* size);

// What LoadSetup and SaveSetup need of the parameter grid: the value text of row
// n (1..11), as cp1251 bytes.
class SetupGrid {
 public:
  virtual ~SetupGrid() = default;
  virtual std::string RowValue(int row) const = 0;
  virtual void SetRowValue(int row, const std::string& value) = 0;
};

// The grid's values without a window: every row starts at its default. For the
// tools and tests that write a setup.dat through SaveSetup.
class SetupValues : public SetupGrid {
 public:
  SetupValues();
  std::string RowValue(int row) const override;
  void SetRowValue(int row, const std::string& value) override;

 private:
  std::string rows_[kSetupRows + 1];
};
