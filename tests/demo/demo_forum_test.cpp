// SPDX-License-Identifier: GPL-3.0-or-later
// The demo forum as the program meets it: its checker answers, its topic pages,
// its hand page, and the files it writes for a demo run.
#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/forum_data.h"
#include "core/setup_info.h"
#include "core/text.h"
#include "platform/cp1251.h"
#include "support/file_bytes.h"
#include "support/server_process.h"

namespace {

// The demo forum, which ends by itself should a failed test's teardown leave it running.
class DemoForum : public ServerProcess {
 public:
  explicit DemoForum(std::vector<std::string> args) : ServerProcess(WithProgram(std::move(args))) {}

 private:
  // Static, because it runs before the base class is constructed. The program's path must come
  // first, as the command to start.
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), DEMO_FORUM_PATH);
    args.insert(args.end(), {"--lifetime", "300"});
    return args;
  }
};

// Status 0 is no HTTP status, so a request that got no answer fails every status check here.
struct Reply {
  int status = 0;
  std::string body;
  std::string type;
  std::string location;
};

// Each call opens its own client and follows no redirect, so a test sees the 303 and its Location
// as they were sent.
Reply Get(const DemoForum& forum, const std::string& target) {
  httplib::Client client("127.0.0.1", forum.port());
  auto res = client.Get(target);
  if (!res) return {};
  return {res->status, res->body, res->get_header_value("Content-Type"),
          res->get_header_value("Location")};
}

Reply Post(const DemoForum& forum, const std::string& path, const httplib::Params& form,
           const httplib::Headers& headers = {}) {
  httplib::Client client("127.0.0.1", forum.port());
  auto res = client.Post(path, headers, form);
  if (!res) return {};
  return {res->status, res->body, res->get_header_value("Content-Type"),
          res->get_header_value("Location")};
}

// The key goes in without a value, as in "?post_id=777&how_many". Only the body comes back, so a
// failed request and an unknown post both read as an empty string.
std::string Checker(const DemoForum& forum, int32_t post, const char* key) {
  return Get(forum, "/forums/post_test.php?post_id=" + std::to_string(post) + "&" + key).body;
}

// An empty text is refused first, since the search for a non-digit would find nothing in it and
// let it pass.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The current directory for as long as it lives.
class InDir {
 public:
  // The initialiser saves the old directory before the body changes it. The directory belongs to
  // the whole process, so nothing else may rely on it meanwhile.
  explicit InDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // Runs on an early return from a failed ASSERT too, so the next test starts in the old
  // directory.
  ~InDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

class MemoryGrid : public SetupGrid {
 public:
  std::string RowValue(int row) const override { return rows[row]; }
  void SetRowValue(int row, const std::string& value) override { rows[row] = value; }
  // Rows are numbered from 1, so the extra slot lets a row number serve as the index.
  std::array<std::string, kSetupRows + 1> rows;
};

// One forum for the tests that only read it, with the files of a demo run.
class DemoForumTest : public ::testing::Test {
 protected:
  // The order matters: the folder must exist before the forum is told to write into it, and the
  // files must be written before LoadPosts, which takes no path, reads them from the current
  // directory.
  static void SetUpTestSuite() {
    // A named, writable string, because mkdtemp replaces the X characters in place.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "niteglaz-demo-XXXXXX").string();
    dir_ = new std::filesystem::path(::mkdtemp(pattern.data()));
    forum_ = new DemoForum({"--pace", "0", "--delete-after", "0", "--interval", "7",
                            "--write-setup", dir_->string(), "--write-posts", dir_->string(), "3"});
    InDir in(*dir_);
    posts_ = new ForumData;
    ASSERT_EQ(LoadPosts(*posts_), kFileOk);
  }
  // The forum stops before its folder is removed. The error code overload keeps a failed removal
  // from throwing, and dir_ goes last because the removal still reads it.
  static void TearDownTestSuite() {
    delete forum_;
    delete posts_;
    std::error_code ignored;
    std::filesystem::remove_all(*dir_, ignored);
    delete dir_;
  }
  // No bounds check: valid for 0 to 2, as the suite asks for three posts.
  static const SPostInfo& Watched(size_t i) { return *posts_->post_list[i]; }

  // Static, since googletest makes a new fixture object for each test while these must outlive
  // them all.
  static std::filesystem::path* dir_;
  static DemoForum* forum_;
  static ForumData* posts_;
};

std::filesystem::path* DemoForumTest::dir_ = nullptr;
DemoForum* DemoForumTest::forum_ = nullptr;
ForumData* DemoForumTest::posts_ = nullptr;

TEST_F(DemoForumTest, WrittenFilesLoadBackAndPointAtTheServer) {
  EXPECT_EQ(ReadBytes((*dir_ / "setup.dat").string()).size(), kSetupRecordSize);
  EXPECT_EQ(ReadBytes((*dir_ / "posts.dat").string()).size(), 3 * kPostRecordSize);

  InDir in(*dir_);
  ForumData window;
  MemoryGrid grid;
  ASSERT_EQ(LoadSetup(window, grid), kFileOk);
  for (int row = 1; row <= kSetupRows; ++row) {
    // Three rows are set for the demo run; every other row must still hold its default.
    if (row == kCheckerUrlRow) {
      EXPECT_EQ(grid.rows[row], forum_->Url("/forums/post_test.php"));
    } else if (row == kForumUrlRow) {
      EXPECT_EQ(grid.rows[row], forum_->Url("/forums/index.php"));
    } else if (row == kIntervalRow) {
      EXPECT_EQ(grid.rows[row], "7");
    } else {
      EXPECT_EQ(grid.rows[row], SetupRowDefault(row)) << "row " << row;
    }
  }

  ASSERT_EQ(posts_->post_list.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const SPostInfo& post = Watched(i);
    SCOPED_TRACE(post.post_id);
    EXPECT_EQ(FieldText(post.title), Checker(*forum_, post.post_id, "name"));
    EXPECT_NE(post.forum_id, 0);
    EXPECT_GT(post.last_request, 0.0);
    // One or two behind the forum: the first poll brings a notice.
    const int32_t live = ParseIntDef(Checker(*forum_, post.post_id, "how_many"), -1);
    // With a live count of 42 the stored count must be 40 or 41. Equal counts would give the first
    // poll nothing to report.
    EXPECT_GE(post.replies, live - 2);
    EXPECT_LE(post.replies, live - 1);
  }
}

TEST_F(DemoForumTest, CheckerAnswersAsTheProgramReadsThem) {
  const int32_t id = Watched(0).post_id;

  const Reply title = Get(*forum_, "/forums/post_test.php?post_id=" + std::to_string(id) + "&name");
  EXPECT_EQ(title.status, 200);
  EXPECT_EQ(title.type, "text/plain; charset=windows-1251");
  // cp1251 on the wire: decoded as such it is the title the UTF-8 hand page shows.
  const std::string utf8 = platform::FromCp1251(title.body).toStdString();
  // An empty title would be found in any page, which would make the search below pass for nothing.
  ASSERT_FALSE(title.body.empty());
  // The two differ only if the title has non-ASCII letters; a plain ASCII title would be the same
  // bytes in both encodings and prove no conversion.
  EXPECT_NE(title.body, utf8);
  EXPECT_NE(Get(*forum_, "/").body.find(utf8), std::string::npos);

  const Reply count =
      Get(*forum_, "/forums/post_test.php?post_id=" + std::to_string(id) + "&how_many");
  EXPECT_EQ(count.status, 200);
  EXPECT_TRUE(AllDigits(count.body)) << '"' << count.body << '"';

  struct Case {
    const char* query;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"post_id=999999&name", 200, ""},  // no such post: an empty body
      {"post_id=999999&how_many", 200, ""},
      {"post_id=abc&how_many", 200, ""},
      {"name", 200, ""},
      {"post_id=1", 400, ""},  // neither key: not a question of the program
  };
  for (const Case& c : cases) {
    const Reply r = Get(*forum_, std::string("/forums/post_test.php?") + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
  }
}

TEST_F(DemoForumTest, TopicPageStartsAtTheGivenRecord) {
  const SPostInfo& post = Watched(0);
  // how_many counts replies, and the opening post is record 0, so n is also the number of the last
  // record.
  const int32_t n = ParseIntDef(Checker(*forum_, post.post_id, "how_many"), 0);
  // Above 1, so that record n - 1 is a reply and not the opening post.
  ASSERT_GT(n, 1);
  auto page = [&](int32_t st) {
    return Get(*forum_, "/forums/index.php?act=ST&t=" + std::to_string(post.post_id) + "&f=" +
                            std::to_string(post.forum_id) + "&st=" + std::to_string(st) + "&s=");
  };
  // The closing quote is part of the search, so record 4 does not match id="p41".
  auto has = [](const Reply& r, int record) {
    return r.body.find("id=\"p" + std::to_string(record) + "\"") != std::string::npos;
  };

  const Reply last = page(n);
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.type, "text/html; charset=windows-1251");
  EXPECT_NE(last.body.find("<meta charset=\"windows-1251\">"), std::string::npos);
  // Both sides are cp1251 bytes, so they compare without conversion.
  EXPECT_NE(last.body.find(FieldText(post.title)), std::string::npos);
  EXPECT_TRUE(has(last, n));
  EXPECT_FALSE(has(last, n - 1));

  const Reply first = page(0);
  EXPECT_TRUE(has(first, 0));
  EXPECT_TRUE(has(first, 1));

  // An unknown topic is a 404 here, while the checker answers 200 with an empty body.
  EXPECT_EQ(Get(*forum_, "/forums/index.php?act=ST&t=999999&st=0").status, 404);
}

// A forum of its own: these change it.
TEST(DemoForumHandPage, RepliesAndDeletesAsThePersonAsks) {
  DemoForum forum({"--pace", "0", "--delete-after", "0"});
  // The first topic that the hand page offers to change.
  const std::string hand = Get(forum, "/").body;
  const std::string mark = "name=\"t\" value=\"";
  const size_t at = hand.find(mark);
  ASSERT_NE(at, std::string::npos);
  // Cuts out the text between the end of the mark and the next quote. With the 16-character mark
  // found at 100, the number starts at 116; a quote at 121 gives 121 - 100 - 16 = 5 characters.
  const int32_t id = ParseIntDef(
      hand.substr(at + mark.size(), hand.find('"', at + mark.size()) - at - mark.size()), 0);
  const std::string before = Checker(forum, id, "how_many");
  ASSERT_TRUE(AllDigits(before));

  // The text carries markup, an ampersand and Cyrillic letters, so one reply tests both escaping
  // and conversion.
  const Reply reply =
      Post(forum, "/reply", {{"t", std::to_string(id)}, {"text", "<b>Привет</b> & пока"}});
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.location, "/");
  // The new count is also the new reply's record number, so st=n below opens the page at that
  // reply.
  const int32_t n = ParseIntDef(Checker(forum, id, "how_many"), 0);
  EXPECT_EQ(n, ParseIntDef(before, 0) + 1);
  // The reply on its page: escaped, in cp1251.
  const std::string page =
      Get(forum, "/forums/index.php?act=ST&t=" + std::to_string(id) + "&st=" + std::to_string(n))
          .body;
  EXPECT_NE(page.find(platform::Utf8ToCp1251("&lt;b&gt;Привет&lt;/b&gt; &amp; пока")),
            std::string::npos);
  // This holds only while the page's own markup uses no plain <b> tag.
  EXPECT_EQ(page.find("<b>"), std::string::npos);

  // Another site cannot make a browser on this machine change the forum.
  EXPECT_EQ(Post(forum, "/delete", {{"t", std::to_string(id)}}, {{"Origin", "http://example.com"}})
                .status,
            403);
  // The refused delete must leave the count as it was, not merely answer 403.
  EXPECT_EQ(Checker(forum, id, "how_many"), std::to_string(n));

  EXPECT_EQ(Post(forum, "/delete", {{"t", std::to_string(id)}}).status, 303);
  // A deleted topic still answers "0" with an empty name, unlike a number that never existed,
  // whose count is an empty body.
  EXPECT_EQ(Checker(forum, id, "how_many"), "0");
  EXPECT_EQ(Checker(forum, id, "name"), "");
  EXPECT_EQ(Get(forum, "/forums/index.php?act=ST&t=" + std::to_string(id) + "&st=0").status, 404);
  // Sent without a text, yet the answer is about the missing topic.
  EXPECT_EQ(Post(forum, "/reply", {{"t", std::to_string(id)}}).status, 404);

  EXPECT_EQ(forum.Stop(), 0);  // SIGTERM ends it cleanly
}

}  // namespace
