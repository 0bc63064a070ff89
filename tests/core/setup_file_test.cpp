// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "core/byte_order.h"
#include "core/files.h"
#include "core/text.h"
#include "support/file_bytes.h"
#include "support/folder.h"
#include "support/hold_file.h"
#include "support/settings.h"
#include "support/temp_dir.h"

namespace {

// The parameter grid, as plain strings that a test can read and set directly.
struct FakeGrid : SetupGrid {
  // Fills the rows from a default SetupValues, so a test changes just the rows it is about. Rows
  // count from 1; element 0 stays an empty string.
  FakeGrid() {
    SetupValues defaults;
    for (int row = 1; row <= kSetupRows; ++row) values[row] = defaults.RowValue(row);
  }
  // at() throws on a row outside the array, so a wrong row number fails the test instead of
  // reading other memory.
  std::string RowValue(int row) const override { return values.at(row); }
  void SetRowValue(int row, const std::string& value) override { values.at(row) = value; }
  std::array<std::string, kSetupRows + 1> values;
};

class SetupFile : public ::testing::Test {
 protected:
  // Comes before path, which is built from it. LoadSetup and SaveSetup take no path, so the
  // current directory decides which setup.dat they use.
  TempCurrentDir dir;
  ForumData data;
  FakeGrid grid;
  std::string path = (dir / "setup.dat").string();
};

// Reads a fixed-size text field up to its first zero byte, or in full if it has none. The image
// must reach offset + size, which is why the caller asserts the file size first.
std::string Field(const std::string& image, size_t offset, size_t size) {
  return std::string(image.data() + offset, strnlen(image.data() + offset, size));
}

}  // namespace

TEST_F(SetupFile, DefaultsAreWrittenAtTheirOffsets) {
  // With no file there yet, the load fails and the grid still holds its defaults, which the save
  // then writes.
  ASSERT_EQ(LoadSetup(data, grid), kFileNoAccess);
  ASSERT_EQ(SaveSetup(data, grid), kFileOk);
  const std::string image = ReadBytes(path);
  // Four fields of 100, one of 255, one of 512, three of 100, one of 512 and a 4-byte integer: 400
  // + 255 + 512 + 300 + 512 + 4 = 1983. Changing any field size shifts all the offsets after it.
  ASSERT_EQ(image.size(), 1983u);
  EXPECT_EQ(Field(image, 0, 100), "t");
  EXPECT_EQ(Field(image, 100, 100), "f");
  EXPECT_EQ(Field(image, 200, 100), "s");
  EXPECT_EQ(Field(image, 300, 100), "st");
  EXPECT_EQ(Field(image, 400, 255), "act=ST");
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // the scheme.
  EXPECT_EQ(Field(image, 655, 512).rfind("http://", 0), 0u);
  EXPECT_NE(Field(image, 655, 512).find("/forums/post_test.php"), std::string::npos);
  EXPECT_EQ(Field(image, 1167, 100), "post_id");
  EXPECT_EQ(Field(image, 1267, 100), "name");
  EXPECT_EQ(Field(image, 1367, 100), "how_many");
  EXPECT_NE(Field(image, 1467, 512).find("/forums/index.php"), std::string::npos);
  EXPECT_EQ(GetInt32(reinterpret_cast<const unsigned char*>(image.data()) + 1979), 300);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SetupFile, OnlyTheExactSizeLoads) {
  // One byte short and one byte long are both refused. An empty file is a bad size here, whereas
  // LoadPosts answers kFileNothing for it.
  for (size_t size : {0u, 1982u, 1984u}) {
    WriteBytes(path, std::string(size, 'a'));
    EXPECT_EQ(LoadSetup(data, grid), kFileBadSize) << size;
    EXPECT_EQ(grid.values[kTopicVarRow], "t") << "the grid keeps its defaults";
  }
}

TEST_F(SetupFile, SavedValuesLoadBackTrimmedAndCut) {
  // Each over-long text loses what does not fit beside its zero byte: 150 characters become 99 in
  // a 100-byte field, and 600 become 511 in a 512-byte one.
  grid.values[kTopicVarRow] = std::string(150, 'v');
  grid.values[kExtraVarsRow] = "  a=1&b=2 \r\n";
  grid.values[kCheckerUrlRow] = std::string(600, 'u');
  grid.values[kTitleKeyRow] = "  name  ";
  grid.values[kIntervalRow] = " -5";
  ASSERT_EQ(SaveSetup(data, grid), kFileOk);
  // Trimming and cutting happen on the way into the setup record and are not written back to the
  // grid; the cleaned text appears once the file is loaded.
  EXPECT_EQ(grid.values[kTitleKeyRow], "  name  ") << "the grid still shows what was typed";

  ForumData loaded;
  FakeGrid shown;
  ASSERT_EQ(LoadSetup(loaded, shown), kFileOk);
  EXPECT_EQ(shown.values[kTopicVarRow], std::string(99, 'v'));
  EXPECT_EQ(shown.values[kExtraVarsRow], "a=1&b=2");
  EXPECT_EQ(shown.values[kCheckerUrlRow], std::string(511, 'u'));
  EXPECT_EQ(shown.values[kTitleKeyRow], "name");
  EXPECT_EQ(shown.values[kIntervalRow], "-5");
  EXPECT_EQ(loaded.SSetupInfo.interval_sec, -5);
}

TEST_F(SetupFile, IntervalTextsAndTheNumbersTheyGive) {
  // Leading space, a minus sign and hexadecimal are accepted. Trailing space, empty text, letters
  // and a value one past the int32 maximum all fall back to 300, the default interval.
  const std::pair<const char*, int32_t> cases[] = {
      {"45", 45},         {" 45", 45},  {"45 ", 300}, {"", 300},
      {"abc", 300},       {"0x10", 16}, {"-5", -5},   {"2147483647", 2147483647},
      {"2147483648", 300}};
  for (const auto& [text, expected] : cases) {
    grid.values[kIntervalRow] = text;
    CopyGridToSetup(grid, data.SSetupInfo);
    EXPECT_EQ(data.SSetupInfo.interval_sec, expected) << "[" << text << "]";
  }
}

TEST_F(SetupFile, FieldWithoutZeroByteLoadsAsItsFirstBytes) {
  // The size is right, so the file loads although no field has a terminator; each text then gives
  // up its last byte, as in 100 to 99.
  std::string image(1983, 'z');
  WriteBytes(path, image);
  ASSERT_EQ(LoadSetup(data, grid), kFileOk);
  EXPECT_EQ(grid.values[kTopicVarRow], std::string(99, 'z'));
  EXPECT_EQ(grid.values[kExtraVarsRow], std::string(254, 'z'));
  EXPECT_EQ(grid.values[kForumUrlRow], std::string(511, 'z'));
  // The four bytes are equal, so the number is the same in either byte order: 2054847098.
  EXPECT_EQ(grid.values[kIntervalRow], std::to_string(static_cast<int32_t>(0x7A7A7A7A)));
}

TEST_F(SetupFile, NewValuesAreInForceEvenWhenTheFileCannotBeWritten) {
  ASSERT_EQ(SaveSetup(data, grid), kFileOk);
  const std::string before = ReadBytes(path);
  FileHeldByOtherProcess other(path);
  ASSERT_TRUE(other.held());
  // Changed after the good save, so the new value can be told from the one on disk.
  grid.values[kRepliesKeyRow] = "count";
  EXPECT_EQ(SaveSetup(data, grid), kFileNoAccess);
  // SaveSetup copies the grid into the setup record even though the write fails, so memory holds
  // "count" while the file keeps its old bytes.
  EXPECT_STREQ(data.SSetupInfo.replies_key, "count");
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(LoadSetup(data, grid), kFileNoAccess);
}

TEST_F(SetupFile, AFileOfTheWrongSizeIsKeptAsBackupWhenReplaced) {
  const std::string damaged(1984, 'a');
  WriteBytes(path, damaged);
  ASSERT_EQ(LoadSetup(data, grid), kFileBadSize);
  EXPECT_EQ(data.setup_unread.why, FileTrouble::kWrongSize);
  EXPECT_EQ(data.setup_unread.size, 1984);
  // Unlike LoadPosts, which copies an unreadable file at once, LoadSetup just notes the trouble;
  // kept_as is compared after the save has made the backup.
  EXPECT_TRUE(Backups("setup.dat").empty()) << "kept by the save that replaces it";
  ASSERT_EQ(SaveSetup(data, grid), kFileOk);
  EXPECT_EQ(ReadBytes(path).size(), 1983u);
  ASSERT_EQ(Backups("setup.dat"), std::vector<std::string>{data.setup_unread.kept_as});
  EXPECT_EQ(ReadBytes(data.setup_unread.kept_as), damaged);

  // Only the save that replaced it keeps one; a file that loaded gets none.
  ASSERT_EQ(SaveSetup(data, grid), kFileOk);
  // A separate object that loaded the good file has no trouble noted, so its save adds no second
  // backup.
  ForumData loaded;
  ASSERT_EQ(LoadSetup(loaded, grid), kFileOk);
  ASSERT_EQ(SaveSetup(loaded, grid), kFileOk);
  EXPECT_EQ(Backups("setup.dat").size(), 1u);
}

// The defaults of rows 6 and 11 stand for the user's forum: until both are
// replaced nothing can be asked or opened.
TEST(ExampleAddress, TheExampleHostWhereverItStandsInTheAddress) {
  // The host is compared whole and without regard to case, after setting aside user name, port,
  // path and query. A longer name such as forum.example.org.ru or my.forum.example.org is a
  // different host.
  const struct {
    const char* url;
    bool example;
  } cases[] = {
      {"http://forum.example.org/forums/post_test.php", true},
      {"https://FORUM.Example.ORG:8080/x", true},
      {"http://me@forum.example.org", true},
      {"http://forum.example.org?x", true},
      {"http://forum.example.org.ru/forums/post_test.php", false},
      {"http://127.0.0.1:8931/checker", false},
      {"http://my.forum.example.org/", false},
      {"forum.example.org/forums", false},  // no scheme: no host to read
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PointsAtExampleHost(c.url), c.example) << c.url;

  SSetupInfo setup = DefaultSetup();
  // One remaining example address is enough for true, so the steps below replace the two rows in
  // turn and then put one back, testing each row alone.
  EXPECT_TRUE(NeedsForumAddresses(setup));
  SetField(setup.checker_url, "http://127.0.0.1:8931/checker");
  EXPECT_TRUE(NeedsForumAddresses(setup)) << "row 11 still the example";
  SetField(setup.forum_url, "http://127.0.0.1:8931/page");
  EXPECT_FALSE(NeedsForumAddresses(setup));
  SetField(setup.checker_url, "http://forum.example.org/forums/post_test.php");
  EXPECT_TRUE(NeedsForumAddresses(setup)) << "row 6 still the example";
}
