// SPDX-License-Identifier: GPL-3.0-or-later
// setup.dat images of any size and content, through the real loader: only the
// exact size loads; each row of the grid then shows its field up to the first
// zero byte within the field (row 10 the number in decimal); and taking the
// grid back into the record, as "Сохранить настройки" does, gives every text
// trimmed and the very same number.

#include <cstdint>
#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "core/files.h"
#include "core/text.h"
#include "fuzz_support.h"

namespace {

class RecordingGrid : public SetupGrid {
 public:
  RecordingGrid() {
    for (std::string& row : rows_) row = "\x01untouched";
  }
  std::string RowValue(int row) const override { return rows_[row]; }
  void SetRowValue(int row, const std::string& value) override { rows_[row] = value; }

 private:
  std::string rows_[kSetupRows + 1];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InFolder folder;
  fuzz::WriteFile("setup.dat", data, size);
  ForumData window;
  RecordingGrid grid;
  const int code = LoadSetup(window, grid);
  fuzz::Check(code == (size == kSetupRecordSize ? kFileOk : kFileBadSize), "only 1983 bytes load");
  if (code != kFileOk) {
    for (int row = 1; row <= kSetupRows; ++row) {
      fuzz::Check(grid.RowValue(row) == "\x01untouched", "a refused file leaves the grid alone");
    }
    return 0;
  }

  const int32_t interval = GetInt32(data + 1979);
  SSetupInfo again{};
  CopyGridToSetup(grid, again);
  for (int row = 1; row <= kSetupRows; ++row) {
    size_t field_size = 0;
    const char* field = SetupRowField(window.SSetupInfo, row, &field_size);
    if (!field) {
      fuzz::Check(grid.RowValue(row) == SignedText(interval), "row 10 is the number in decimal");
      continue;
    }
    const size_t offset =
        static_cast<size_t>(field - reinterpret_cast<const char*>(&window.SSetupInfo));
    const char* text = reinterpret_cast<const char*>(data) + offset;
    const std::string shown(text, strnlen(text, field_size - 1));
    fuzz::Check(grid.RowValue(row) == shown, "a row shows its field up to the first zero byte");
    const char* back = SetupRowField(again, row, &field_size);
    fuzz::Check(std::string(back, strnlen(back, field_size)) == Trim(shown),
                "a text comes back trimmed");
  }
  fuzz::Check(again.interval_sec == interval, "the number comes back unchanged");
  return 0;
}
