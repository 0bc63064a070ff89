// The main window's commands racing the listener, through the real window: a
// post deleted while its request is in flight is never touched again, and
// adding, deleting and saving the settings while the listener polls leave the
// list, the table and the file consistent. ThreadSanitizer runs these.

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <random>
#include <set>

#include "app/value_list_editor.h"
#include "program.h"
#include "support/checker_server.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

using namespace std::chrono_literals;

// A checker that answers every count query with 100000 plus the post number,
// but holds each one until the test lets it go, so that the test knows which
// post is in flight. Every wait in it is bounded.
class HoldingChecker {
 public:
  HoldingChecker() {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(100000);
    server_.Get("/forums/post_test.php",
                [this](const httplib::Request& req, httplib::Response& res) {
                  const int id = std::atoi(req.get_param_value("post_id").c_str());
                  {
                    std::unique_lock lock(mutex_);
                    if (holding_) {
                      held_ = id;
                      changed_.notify_all();
                      changed_.wait_for(lock, 10s, [&] { return held_ != id || !holding_; });
                    }
                  }
                  res.set_content(std::to_string(100000 + id), "text/plain");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  ~HoldingChecker() {
    LetAllGo();
    server_.stop();
    thread_.join();
  }

  std::string CheckerUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/forums/post_test.php";
  }
  // The post whose query is held, once there is one; 0 after the guard time.
  // Serves the listener's hand-overs meanwhile.
  int WaitForHeld() {
    int id = 0;
    ServeUntil([&] {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 1ms, [&] { return held_ != 0; });
      id = held_;
      return id != 0;
    });
    return id;
  }
  void LetGo() {
    std::lock_guard lock(mutex_);
    held_ = 0;
    changed_.notify_all();
  }
  void LetAllGo() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    held_ = 0;
    changed_.notify_all();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = true;
  int held_ = 0;
};

// The post number in a notice: its title is "[n]".
int32_t NoticePost(const std::string& message) {
  const size_t at = message.find("\"[");
  return at == std::string::npos ? -1 : std::atoi(message.c_str() + at + 2);
}

TEST(Races, DeletingAPostWhileItsRequestIsInFlightNeverTouchesItAgain) {
  constexpr int kPosts = 2000;
  constexpr int kDeletions = 1000;  // the pass visits every other post after each deletion
  TempCurrentDir dir;
  HoldingChecker checker;
  WriteSetupFile(TestSetup(checker.CheckerUrl(), 0));
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= kPosts; ++id) ids.push_back(id);
  WriteBytes("posts.dat", PostsImage(ids));
  std::vector<std::string> notices;
  CListenerThread::SetNoticeSinkForTest(
      [&](const std::string&, const std::string& message, bool) { notices.push_back(message); });

  std::set<int32_t> deleted;
  {
    Program program;  // its listener begins its first pass at once
    // The records by post number; a row is found through its record.
    std::map<int32_t, const SPostInfo*> records;
    for (const SPostInfo* post : program->post_list) records[post->post_id] = post;
    ASSERT_EQ(records.size(), static_cast<size_t>(kPosts));
    ASSERT_EQ(program.Rows(), kPosts);
    for (int i = 0; i < kDeletions; ++i) {
      const int id = checker.WaitForHeld();
      ASSERT_NE(id, 0) << "no request in flight after " << i << " deletions";
      ASSERT_EQ(deleted.count(id), 0u) << "a deleted post was asked for";
      program.Delete(RowOf(*program->ListView1, *records.at(id)));
      deleted.insert(id);
      checker.LetGo();
    }
    checker.LetAllGo();
    EXPECT_EQ(program->post_list.size(), static_cast<size_t>(kPosts - kDeletions));
    EXPECT_EQ(program.Rows(), kPosts - kDeletions);
    program.Exit();
  }
  CListenerThread::SetNoticeSinkForTest(nullptr);

  for (const std::string& notice : notices) {
    EXPECT_EQ(deleted.count(NoticePost(notice)), 0u) << "a deleted post was handed over";
  }
  // The posts left were written only with their own answers.
  TForumData saved;
  ASSERT_EQ(LoadPosts(saved), 0);
  EXPECT_EQ(saved.post_list.size(), static_cast<size_t>(kPosts - kDeletions));
  for (const SPostInfo* post : saved.post_list) {
    EXPECT_EQ(deleted.count(post->post_id), 0u);
    EXPECT_TRUE(post->replies == 0 || post->replies == 100000 + post->post_id)
        << post->post_id << ": " << post->replies;
  }
}

TEST(Races, AddingDeletingAndSavingSettingsWhileTheListenerPolls) {
  TempCurrentDir dir;
  CheckerServer checker;
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 100; ++id) {
    ids.push_back(id);
    checker.SetPost(id, "[" + std::to_string(id) + "]", "1");
  }
  WriteSetupFile(TestSetup(checker.checker_url(), 0));
  WriteBytes("posts.dat", PostsImage(ids));
  HintWnd = new THintWnd();
  std::vector<int32_t> before_exit;
  {
    Program program;
    program->Http = std::make_unique<HttpClient>(kTestLimits);
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
      const int32_t id = 1000 + round;
      checker.SetPost(id, "[" + std::to_string(id) + "]", "1");
      program.Add(id);
      ASSERT_TRUE(program.messages.isEmpty()) << program.messages.join("; ").toStdString();
      // Growing counts keep the listener handing changes over.
      checker.SetCount(1 + round % 100, std::to_string(round + 2));
      program->ValueListEditor1->SetValue(5, QStringLiteral("act=ST&round=%1").arg(round));
      program->ValueListEditor1->SetValue(10, QStringLiteral("0"));
      program->BitBtn3Click();
      program.Delete(static_cast<int>(random() % program.Rows()));
      ServeUntil([] { return false; }, 5ms);
    }
    // Every record still has its own row, in list order.
    ASSERT_EQ(program.Rows(), static_cast<int>(program->post_list.size()));
    int row = 0;
    for (const SPostInfo* post : program->post_list) {
      EXPECT_EQ(RowOf(*program->ListView1, *post), row);
      EXPECT_EQ(RecordAt(*program->ListView1, row++), post);
      before_exit.push_back(post->post_id);
    }
    program.Exit();
  }
  delete HintWnd;
  HintWnd = nullptr;

  TForumData saved;
  ASSERT_EQ(LoadPosts(saved), 0);
  std::vector<int32_t> saved_ids;
  for (const SPostInfo* post : saved.post_list) saved_ids.push_back(post->post_id);
  EXPECT_EQ(saved_ids, before_exit);
}

}  // namespace
}  // namespace faults
