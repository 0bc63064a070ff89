// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/setup_info.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/byte_order.h"
#include "core/text.h"
#include "platform/cp1251.h"

namespace {

// Maps the eleven grid rows to the settings fields, converts the settings to and from their disk
// record, and recognises addresses still at the example host. One table ties a row's label and
// default to its field's offset and size, and the row lookups index it with row - 1. The text
// fields are byte arrays laid out alike in memory and on disk, which lets them be copied as one
// block. Reordering a field therefore changes the file format as well.
struct Row {
  const char* key;
  const char* value;
  size_t offset;  // in SSetupInfo and in the file image alike
  size_t size;
};

// The key of row 1 begins with the Latin "Get-g", as the grid has always shown it.
constexpr Row kRows[kSetupRows] = {
    {"Get-gеременная темы", "t", offsetof(SSetupInfo, topic_var), 100},
    {"Get-переменная форума", "f", offsetof(SSetupInfo, forum_var), 100},
    {"Get-переменная сессии", "s", offsetof(SSetupInfo, session_var), 100},
    {"Get-переменная первой записи на странице", "st", offsetof(SSetupInfo, start_var), 100},
    {"Доп. get-переменные и их значения", "act=ST", offsetof(SSetupInfo, extra_vars), 255},
    {"Адрес скрипта-чекера", "http://forum.example.org/forums/post_test.php",
     offsetof(SSetupInfo, checker_url), 512},
    {"Get-переменная поста для скрипта-чекера", "post_id", offsetof(SSetupInfo, checker_post_var),
     100},
    {"Ключ для получения имени поста", "name", offsetof(SSetupInfo, title_key), 100},
    {"Ключ для получения количества ответов", "how_many", offsetof(SSetupInfo, replies_key), 100},
    {"Интервал проверки (сек)", "300", 0, 0},
    {"Адрес скрипта форума", "http://forum.example.org/forums/index.php",
     offsetof(SSetupInfo, forum_url), 512},
};

static_assert(offsetof(SSetupInfo, interval_sec) >= 1979, "text fields are 1979 bytes");
constexpr size_t kTextBytes = 1979;

}  // namespace

void EncodeSetupRecord(const SSetupInfo& setup, unsigned char (&image)[kSetupRecordSize]) {
  std::memcpy(image, &setup, kTextBytes);  // char arrays only: no padding among them
  // The number is stored separately because its place differs: offset 1979 in the image, while
  // alignment in memory usually moves interval_sec to 1980.
  PutInt32(image + kTextBytes, setup.interval_sec);
}

// No terminators are added here, so a field filled to its last byte stays without one; read the
// fields with a bounded call such as FieldText.
void DecodeSetupRecord(const unsigned char (&image)[kSetupRecordSize], SSetupInfo& setup) {
  std::memcpy(&setup, image, kTextBytes);
  setup.interval_sec = GetInt32(image + kTextBytes);
}

// Narrows the address to its host in steps: after the scheme, "u@host:80/x" becomes "u@host:80",
// then "host:80", then "host". Text without "://" is never a match.
bool PointsAtExampleHost(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view host = url.substr(scheme + 3);
  // The path goes first, since an '@' or ':' inside it says nothing about the host. The min turns
  // "not found" into the full length.
  host = host.substr(0, std::min(host.find_first_of("/?#"), host.size()));
  // User information goes before the port cut: in "u:p@host" the first colon belongs to the
  // password.
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  host = host.substr(0, std::min(host.find(':'), host.size()));
  const std::string_view example = kExampleHost;
  // The sizes must match before std::equal runs, because it is given no end for the example text.
  return host.size() == example.size() &&
         std::equal(host.begin(), host.end(), example.begin(), [](char a, char b) {
           // Only the address side is lowered, so kExampleHost must stay in lower case.
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

bool NeedsForumAddresses(const SSetupInfo& setup) {
  return PointsAtExampleHost(FieldText(setup.checker_url)) ||
         PointsAtExampleHost(FieldText(setup.forum_url));
}

const char* SetupRowKey(int row) {
  return row >= 1 && row <= kSetupRows ? kRows[row - 1].key : "";
}
const char* SetupRowDefault(int row) {
  return row >= 1 && row <= kSetupRows ? kRows[row - 1].value : "";
}

char* SetupRowField(SSetupInfo& setup, int row, size_t* size) {
  // The interval row has offset 0 and size 0 in the table; without this test it would yield
  // topic_var. On nullptr, *size is left untouched.
  if (row < 1 || row > kSetupRows || row == kIntervalRow) return nullptr;
  if (size) *size = kRows[row - 1].size;
  return reinterpret_cast<char*>(&setup) + kRows[row - 1].offset;
}

const char* SetupRowField(const SSetupInfo& setup, int row, size_t* size) {
  return SetupRowField(const_cast<SSetupInfo&>(setup), row, size);
}

// Pins the layout: four 100-byte fields end at 400, extra_vars ends at 655, and forum_url's 512
// bytes from 1467 end at 1979.
static_assert(offsetof(SSetupInfo, forum_url) == 1467);
static_assert(offsetof(SSetupInfo, extra_vars) == 400 && offsetof(SSetupInfo, checker_url) == 655);

// Rows count from 1, so rows_[0] stays empty and unused. The table is UTF-8, while row values are
// held as cp1251.
SetupValues::SetupValues() {
  for (int row = 1; row <= kSetupRows; ++row)
    rows_[row] = platform::Utf8ToCp1251(SetupRowDefault(row));
}

std::string SetupValues::RowValue(int row) const {
  return row >= 1 && row <= kSetupRows ? rows_[row] : std::string();
}

void SetupValues::SetRowValue(int row, const std::string& value) {
  if (row >= 1 && row <= kSetupRows) rows_[row] = value;
}
