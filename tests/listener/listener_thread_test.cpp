// SPDX-License-Identifier: GPL-3.0-or-later
// The listener's run against a loopback checker that the tests control. The
// test's main thread plays the main window: it serves the hand-overs with
// platform::CheckSynchronize and stops the listener as the window does at exit.

#include <dirent.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/data_lock.h"
#include "core/text.h"
#include "listener/listener_thread_unit.h"
#include "platform/datetime.h"
#include "platform/stop_signal.h"
#include "platform/thread.h"
#include "site/topic_url.h"
#include "support/fake_checker.h"
#include "support/post_table.h"
#include "test_clock.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Notice {
  std::string address;
  std::string message;
  bool clickable;
  int32_t replies;  // of the record handed over, read during the hand-over
  platform::DateTime last_request;
};

constexpr platform::DateTime kInitialTime = 100.5;

// Threads of this process named `name` (/proc/self/task/*/comm).
int ThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    count += line == name;
  }
  closedir(dir);
  return count;
}

class ListenerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SSetupInfo& setup = data_.SSetupInfo;
    SetField(setup.checker_url, checker_.CheckerUrl());
    SetField(setup.checker_post_var, "post_id");
    SetField(setup.title_key, "name");
    SetField(setup.replies_key, "how_many");
    SetField(setup.forum_url, "http://forum.example.org/forums/index.php");
    setup.interval_sec = 0;
    CListenerThread::SetNoticeSinkForTest(
        [this](const std::string& address, const std::string& message, bool clickable) {
          if (throw_from_notice_) throw std::runtime_error("notice failed");
          // The listener is blocked in the hand-over: the record may be read here.
          const SPostInfo* post = FindByMessage(message);
          notices_.push_back({address, message, clickable, post ? post->replies : -12345,
                              post ? post->last_request : -1.0});
        });
  }

  void TearDown() override {
    checker_.ReleaseAll();
    if (listener_) StopLikeTheWindow();
    CListenerThread::SetNoticeSinkForTest(nullptr);
    for (SPostInfo* post : unlinked_) delete post;
  }

  // A watched post with the title "P<id>" and a table row.
  SPostInfo* AddPost(int32_t post_id, int32_t replies) {
    SPostInfo* post = NewPostInfo();
    post->post_id = post_id;
    post->replies = replies;
    post->last_request = kInitialTime;
    SetField(post->title, "P" + std::to_string(post_id));
    table_.AppendRow(post);
    std::lock_guard lock(data_lock);
    data_.post_list.push_back(post);
    return post;
  }

  // Takes a record out of the list as the delete command does, but keeps it
  // (freed at the end) so that the test can see that nothing wrote into it.
  void Unlink(SPostInfo* post) {
    std::lock_guard lock(data_lock);
    data_.post_list.remove(post);
    unlinked_.push_back(post);
  }

  const SPostInfo* FindByMessage(const std::string& message) const {
    for (const SPostInfo* post : data_.post_list) {
      if (post && message.find("\"" + FieldText(post->title) + "\"") != std::string::npos) {
        return post;
      }
    }
    return nullptr;
  }

  void Start(HttpLimits limits = HttpLimits()) {
    listener_ = std::make_unique<CListenerThread>(true, stop_signal_, data_, limits);
    listener_->Resume();
  }
  // Start, with the saves after passes noted as the first post's count at each
  // (read in the main thread while the listener waits in the hand-over).
  void StartNotingSaves() {
    listener_ = std::make_unique<CListenerThread>(true, stop_signal_, data_);
    listener_->SaveAfterChangingPasses(
        [this] { saves_.push_back(data_.post_list.front()->replies); });
    listener_->Resume();
  }

  // Start, with the checker's reach noted as reported, each with the post that
  // was asked last when the report came.
  void StartNotingReach() {
    listener_ = std::make_unique<CListenerThread>(true, stop_signal_, data_);
    listener_->ReportUnreachable([this](std::optional<platform::DateTime> since) {
      reach_.push_back(since);
      reach_after_.push_back(checker_.Log().back());
    });
    listener_->Resume();
  }

  // The window's exit: Terminate, wait for the stop signal serving hand-overs,
  // release it and drop the handle, then wait for the thread and delete it.
  void StopLikeTheWindow() {
    listener_->Terminate();
    platform::AcquireServingSynchronize(*stop_signal_);
    stop_signal_->Release();
    listener_->WaitFor();
    listener_.reset();
  }

  // Serves hand-overs until `done` holds; false after `limit`.
  template <typename Pred>
  bool PumpUntil(Pred done, std::chrono::milliseconds limit = 10s) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      platform::CheckSynchronize();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  void PumpFor(std::chrono::milliseconds duration) {
    PumpUntil([] { return false; }, duration);
  }

  QString Cell(const SPostInfo* post, int column) const { return CellText(table_, *post, column); }
  // The row still shows the count and time it was made with.
  void ExpectRowAsMade(const SPostInfo* post, int32_t made_with) const {
    EXPECT_EQ(Cell(post, kRepliesColumn), QString::number(made_with));
    EXPECT_EQ(Cell(post, kLastRequestColumn),
              QString::fromStdString(platform::FormatDateTime(kInitialTime)));
  }

  int32_t Replies(const SPostInfo* post) const {
    std::lock_guard lock(data_lock);
    return post->replies;
  }
  platform::DateTime LastRequest(const SPostInfo* post) const {
    std::lock_guard lock(data_lock);
    return post->last_request;
  }
  size_t NoticesFor(int32_t post_id) const {
    size_t n = 0;
    for (const Notice& notice : notices_) {
      n += notice.message.find("\"P" + std::to_string(post_id) + "\"") != std::string::npos;
    }
    return n;
  }

  FakeChecker checker_;
  ForumData data_;
  std::shared_ptr<platform::StopSignal> stop_signal_ = std::make_shared<platform::StopSignal>();
  PostTable table_;
  std::vector<SPostInfo*> unlinked_;
  std::vector<Notice> notices_;
  bool throw_from_notice_ = false;
  std::vector<int32_t> saves_;
  std::vector<std::optional<platform::DateTime>> reach_;
  std::vector<int> reach_after_;
  std::unique_ptr<CListenerThread> listener_;
};

TEST_F(ListenerThreadTest, GrownCountIsStoredAndNotifiedOnce) {
  SPostInfo* post = AddPost(777, 3);
  checker_.SetCount(777, "5");
  Start();
  ASSERT_TRUE(PumpUntil([&] { return notices_.size() == 1; }));
  EXPECT_EQ(Replies(post), 5);
  platform::DateTime stored = LastRequest(post);
  EXPECT_GT(stored, TestClockTime(0));
  EXPECT_EQ(notices_[0].replies, 5);
  EXPECT_EQ(notices_[0].last_request, stored);
  EXPECT_EQ(notices_[0].message, NewReplyNoticeText("P777", 5));
  EXPECT_EQ(notices_[0].address, TopicUrl(*post, data_.SSetupInfo));
  EXPECT_TRUE(notices_[0].clickable);
  EXPECT_EQ(Cell(post, kRepliesColumn), "5");
  EXPECT_EQ(Cell(post, kLastRequestColumn),
            QString::fromStdString(platform::FormatDateTime(stored)));

  // Later passes answer 5 again: equal, so nothing more.
  ASSERT_TRUE(checker_.WaitForAsked(777, 3));
  PumpFor(50ms);
  EXPECT_EQ(notices_.size(), 1u);
  EXPECT_EQ(LastRequest(post), stored);
  StopLikeTheWindow();
  // The query as built from the settings.
  EXPECT_EQ(checker_.Targets().at(0), std::string(kCheckerScriptPath) + "?post_id=777&how_many");
}

TEST_F(ListenerThreadTest, GonePostIsNotifiedOnEveryPass) {
  SPostInfo* post = AddPost(5, 4);
  checker_.SetCount(5, "0");
  Start();
  ASSERT_TRUE(PumpUntil([&] { return notices_.size() >= 3; }));
  StopLikeTheWindow();
  EXPECT_EQ(Replies(post), 0);
  for (size_t i = 0; i < notices_.size(); ++i) {
    EXPECT_EQ(notices_[i].message, GonePostNoticeText("P5"));
    EXPECT_EQ(notices_[i].address, "");
    EXPECT_FALSE(notices_[i].clickable);
    EXPECT_EQ(notices_[i].replies, 0);
    if (i > 0) {
      EXPECT_GT(notices_[i].last_request, notices_[i - 1].last_request);  // renewed
    }
  }
  EXPECT_EQ(Cell(post, kRepliesColumn), QString::fromUtf8("<удалено>"));
  EXPECT_EQ(Cell(post, kLastRequestColumn),
            QString::fromStdString(platform::FormatDateTime(LastRequest(post))));
}

TEST_F(ListenerThreadTest, EqualSmallerAndNegativeAnswersChangeNothing) {
  SPostInfo* equal = AddPost(1, 5);
  SPostInfo* smaller = AddPost(2, 5);
  SPostInfo* negative = AddPost(3, 0);
  SPostInfo* negative_hex = AddPost(4, 5);
  checker_.SetCount(1, "5");
  checker_.SetCount(2, "4");
  checker_.SetCount(3, "-1");
  checker_.SetCount(4, "$FFFFFFFF");
  Start();
  ASSERT_TRUE(checker_.WaitForAsked(4, 2));
  PumpFor(20ms);
  StopLikeTheWindow();
  EXPECT_TRUE(notices_.empty());
  for (auto [post, replies] :
       {std::pair{equal, 5}, {smaller, 5}, {negative, 0}, {negative_hex, 5}}) {
    EXPECT_EQ(Replies(post), replies);
    EXPECT_EQ(LastRequest(post), kInitialTime);
    ExpectRowAsMade(post, replies);
  }
}

TEST_F(ListenerThreadTest, SmallerCountThenHigherThanTheOldOne) {
  SPostInfo* post = AddPost(1, 10);
  checker_.SetCount(1, "4");
  Start();
  ASSERT_TRUE(checker_.WaitForAsked(1, 2));
  checker_.SetCount(1, "10");
  int asked = checker_.Asked(1);
  ASSERT_TRUE(checker_.WaitForAsked(1, asked + 2));
  EXPECT_TRUE(notices_.empty());
  checker_.SetCount(1, "11");
  ASSERT_TRUE(PumpUntil([&] { return notices_.size() == 1; }));
  EXPECT_EQ(Replies(post), 11);
  EXPECT_EQ(notices_[0].message, NewReplyNoticeText("P1", 11));
}

TEST_F(ListenerThreadTest, FailingPostsMidPassDoNotStopTheOthers) {
  SPostInfo* first = AddPost(1, 1);
  SPostInfo* server_error = AddPost(2, 1);
  SPostInfo* redirect = AddPost(3, 1);
  SPostInfo* not_found = AddPost(4, 1);
  SPostInfo* no_answer = AddPost(5, 1);
  SPostInfo* last = AddPost(6, 1);
  checker_.SetCount(1, "7");
  checker_.SetCount(2, "9", 500);
  checker_.SetCount(3, "9", 302);
  checker_.SetCount(4, "9", 404);
  checker_.SetCount(5, "9");
  checker_.Hold(5);  // accepted, never answered: the (short) time limit runs out
  checker_.SetCount(6, "8");
  Start(HttpLimits{2000ms, 300ms, 1 << 20});
  ASSERT_TRUE(PumpUntil([&] { return NoticesFor(1) == 1 && NoticesFor(6) == 1; }));
  std::vector<int> log = checker_.Log();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(std::vector<int>(log.begin(), log.begin() + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Replies(first), 7);
  EXPECT_EQ(Replies(last), 8);
  for (SPostInfo* failed : {server_error, redirect, not_found, no_answer}) {
    EXPECT_EQ(Replies(failed), 1);
    EXPECT_EQ(LastRequest(failed), kInitialTime);
  }
  EXPECT_EQ(notices_.size(), 2u);
  EXPECT_EQ(checker_.RedirectsFollowed(), 0);  // the redirect was not followed
  // The failed posts are asked again in the next pass.
  ASSERT_TRUE(checker_.WaitForAsked(4, 2));
}

TEST_F(ListenerThreadTest, ListShrinkingDuringAPassEndsThePass) {
  SPostInfo* a = AddPost(1, 1);
  SPostInfo* b = AddPost(2, 1);
  SPostInfo* c = AddPost(3, 1);
  checker_.SetCount(1, "2");
  checker_.SetCount(2, "2");
  checker_.SetCount(3, "2");
  checker_.Hold(1);
  Start();
  ASSERT_TRUE(checker_.WaitForAsked(1, 1));
  Unlink(b);
  Unlink(c);
  checker_.Release(1);
  ASSERT_TRUE(PumpUntil([&] { return notices_.size() == 1; }));
  ASSERT_TRUE(checker_.WaitForAsked(1, 3));
  StopLikeTheWindow();
  for (int id : checker_.Log()) EXPECT_EQ(id, 1);
  EXPECT_EQ(Replies(a), 2);
  EXPECT_EQ(Replies(b), 1);
  EXPECT_EQ(Replies(c), 1);
}

TEST_F(ListenerThreadTest, PostDeletedDuringAPassSkipsTheOneBehindItOnce) {
  SPostInfo* a = AddPost(1, 1);
  AddPost(2, 1);
  AddPost(3, 1);
  for (int id : {1, 2, 3}) checker_.SetCount(id, "1");
  checker_.Hold(1);
  Start();
  ASSERT_TRUE(checker_.WaitForAsked(1, 1));
  Unlink(a);
  checker_.Release(1);
  ASSERT_TRUE(checker_.WaitForRequests(4));
  StopLikeTheWindow();
  std::vector<int> log = checker_.Log();
  EXPECT_EQ(std::vector<int>(log.begin(), log.begin() + 4), (std::vector<int>{1, 3, 2, 3}));
}

// Records that leave the list ahead of the one in flight move it down: its
// answer is still stored and handed over, and the pass goes on from there.
TEST_F(ListenerThreadTest, PostsDeletedAheadOfTheOneInFlightLeaveItsAnswerStored) {
  SPostInfo* a = AddPost(1, 1);
  SPostInfo* b = AddPost(2, 1);
  SPostInfo* c = AddPost(3, 1);
  AddPost(4, 1);
  for (int id : {1, 2, 3, 4}) checker_.SetCount(id, "1");
  checker_.SetCount(3, "6");
  checker_.Hold(3);
  Start();
  ASSERT_TRUE(checker_.WaitForAsked(3, 1));
  Unlink(a);
  Unlink(b);
  checker_.Release(3);
  ASSERT_TRUE(PumpUntil([&] { return NoticesFor(3) == 1; }));
  EXPECT_EQ(Replies(c), 6);
  EXPECT_EQ(notices_[0].replies, 6);
  EXPECT_EQ(Cell(c, kRepliesColumn), "6");
  ASSERT_TRUE(checker_.WaitForAsked(4, 2));
  StopLikeTheWindow();
  // Post 3 stood at place 2 when it was taken and at 0 once it was answered;
  // the pass ended there (the list was shorter than 3), so post 4 was not asked.
  const std::vector<int> log = checker_.Log();
  EXPECT_EQ(std::vector<int>(log.begin(), log.begin() + 5), (std::vector<int>{1, 2, 3, 3, 4}));
}

TEST_F(ListenerThreadTest, PostAddedDuringAPassIsAskedFirstInTheNext) {
  AddPost(1, 1);
  AddPost(2, 1);
  for (int id : {1, 2, 3}) checker_.SetCount(id, "1");
  checker_.Hold(1);
  Start();
  ASSERT_TRUE(checker_.WaitForAsked(1, 1));
  AddPost(3, 1);
  checker_.Release(1);
  ASSERT_TRUE(checker_.WaitForRequests(5));
  StopLikeTheWindow();
  std::vector<int> log = checker_.Log();
  EXPECT_EQ(std::vector<int>(log.begin(), log.begin() + 5), (std::vector<int>{1, 2, 1, 2, 3}));
}

TEST_F(ListenerThreadTest, EmptyListPollsNothingUntilAPostIsAdded) {
  Start();
  PumpFor(600ms);  // two or three empty passes
  EXPECT_TRUE(checker_.Log().empty());
  SPostInfo* post = AddPost(8, 0);
  checker_.SetCount(8, "3");
  ASSERT_TRUE(PumpUntil([&] { return notices_.size() == 1; }));
  EXPECT_EQ(Replies(post), 3);
}

TEST_F(ListenerThreadTest, EmptyElementIsSkipped) {
  {
    std::lock_guard lock(data_lock);
    data_.post_list.push_back(nullptr);
  }
  SPostInfo* post = AddPost(8, 0);
  checker_.SetCount(8, "3");
  Start();
  ASSERT_TRUE(PumpUntil([&] { return notices_.size() == 1; }));
  EXPECT_EQ(Replies(post), 3);
  StopLikeTheWindow();
  EXPECT_EQ(checker_.Log().front(), 8);
}

// The stop cancels the request in flight: its answer, should one still come,
// is neither stored nor handed over, and the rest of the pass is not asked.
TEST_F(ListenerThreadTest, TerminateDuringAPassCancelsTheRequestInFlight) {
  std::vector<SPostInfo*> posts;
  for (int id = 1; id <= 10; ++id) {
    posts.push_back(AddPost(id, id));
    checker_.SetCount(id, std::to_string(id + 1));
  }
  checker_.Hold(2);
  StartNotingSaves();
  ASSERT_TRUE(PumpUntil([&] { return checker_.Asked(2) == 1; }));  // post 1's hand-over served
  // The listener's thread owns the stop signal during its run, and is named.
  EXPECT_FALSE(stop_signal_->TryAcquireFor(0ms));
  EXPECT_EQ(ThreadsNamed("listener"), 1);
  listener_->Terminate();
  platform::AcquireServingSynchronize(*stop_signal_);  // before the answer is let go
  stop_signal_->Release();
  checker_.Release(2);
  listener_->WaitFor();
  EXPECT_TRUE(listener_->Finished());
  listener_.reset();
  EXPECT_EQ(checker_.Log(), (std::vector<int>{1, 2}));
  ASSERT_EQ(notices_.size(), 1u);
  for (int id = 1; id <= 10; ++id) {
    EXPECT_EQ(Replies(posts[id - 1]), id == 1 ? 2 : id) << "post " << id;
  }
  EXPECT_TRUE(saves_.empty()) << "the window saves at exit, after the listener";
  EXPECT_EQ(ThreadsNamed("listener"), 0);
}

// What a pass stored is saved at its end, or, while the pass is held up by a
// slow answer, once the save delay has run (from the main thread's event
// loop); never twice, and passes that stored nothing are not saved.
TEST_F(ListenerThreadTest, APassThatStoredAChangeIsSavedAtItsEndOrAfterTheSaveDelay) {
  AddPost(1, 1);
  AddPost(2, 1);
  checker_.SetCount(1, "4");
  checker_.SetCount(2, "1");
  checker_.Hold(2);
  StartNotingSaves();
  ASSERT_TRUE(PumpUntil([&] { return checker_.Asked(2) == 1 && NoticesFor(1) == 1; }));
  PumpFor(50ms);
  EXPECT_TRUE(saves_.empty()) << "not before the pass has ended or the delay has run";
  const auto started = Clock::now();
  while (saves_.empty() && Clock::now() < started + CListenerThread::kSaveDelay + 10s) {
    platform::CheckSynchronize();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  EXPECT_EQ(saves_, std::vector<int32_t>{4});
  EXPECT_EQ(checker_.Asked(2), 1) << "saved while post 2's answer is still held";
  checker_.Release(2);
  ASSERT_TRUE(PumpUntil([&] { return checker_.Asked(2) >= 4; }));
  EXPECT_EQ(saves_, std::vector<int32_t>{4})
      << "nothing new at the pass's end; passes that stored nothing are not saved";
  checker_.SetCount(1, "6");
  ASSERT_TRUE(PumpUntil([&] { return saves_.size() == 2; }));
  EXPECT_EQ(saves_.back(), 6);
}

TEST_F(ListenerThreadTest, TerminateDuringAWaitEndsWithinOneStep) {
  data_.SSetupInfo.interval_sec = 300;  // before the start: no lock needed
  AddPost(1, 1);
  checker_.SetCount(1, "1");
  Start();
  ASSERT_TRUE(checker_.WaitForAsked(1, 1));
  PumpFor(700ms);
  EXPECT_EQ(checker_.Log().size(), 1u);  // waiting its 300 s
  auto start = Clock::now();
  listener_->Terminate();
  platform::AcquireServingSynchronize(*stop_signal_);
  auto elapsed = Clock::now() - start;
  stop_signal_->Release();
  listener_->WaitFor();
  EXPECT_TRUE(listener_->Finished());
  listener_.reset();
  EXPECT_LT(elapsed, 250ms + 750ms);  // one step, with a generous guard
  EXPECT_EQ(checker_.Log().size(), 1u);
}

TEST_F(ListenerThreadTest, TerminateBeforeTheThreadBeganEndsWithoutARequest) {
  AddPost(1, 1);
  checker_.SetCount(1, "5");
  listener_ = std::make_unique<CListenerThread>(true, stop_signal_, data_);
  listener_->Terminate();
  listener_->Resume();
  platform::AcquireServingSynchronize(*stop_signal_);
  stop_signal_->Release();
  listener_->WaitFor();
  EXPECT_TRUE(listener_->Finished());
  listener_.reset();
  PumpFor(300ms);
  EXPECT_TRUE(checker_.Log().empty());
  EXPECT_TRUE(notices_.empty());
}

TEST_F(ListenerThreadTest, WindowGettingTheSignalFirstStillEndsTheListenerWithoutAPass) {
  AddPost(1, 1);
  checker_.SetCount(1, "5");
  listener_ = std::make_unique<CListenerThread>(true, stop_signal_, data_);
  // The window's wait gets the signal before the listener's thread has begun.
  platform::AcquireServingSynchronize(*stop_signal_);
  listener_->Resume();
  listener_->Terminate();
  std::this_thread::sleep_for(50ms);  // the listener now waits for the signal
  EXPECT_FALSE(listener_->Finished());
  stop_signal_->Release();
  listener_->WaitFor();
  EXPECT_TRUE(listener_->Finished());
  listener_.reset();
  EXPECT_TRUE(checker_.Log().empty());
  // The listener released the signal when it ended.
  EXPECT_TRUE(stop_signal_->TryAcquireFor(0ms));
  stop_signal_->Release();
}

TEST_F(ListenerThreadTest, UnstartedListenerCanBeDeleted) {
  listener_ = std::make_unique<CListenerThread>(true, stop_signal_, data_);
  listener_.reset();
  EXPECT_TRUE(checker_.Log().empty());
}

TEST_F(ListenerThreadTest, PostDeletedWhileItsRequestIsInFlightIsNeverTouched) {
  SPostInfo* deleted = AddPost(1, 1);
  SPostInfo* other = AddPost(2, 1);
  checker_.SetCount(1, "9");
  checker_.SetCount(2, "4");
  checker_.Hold(1);
  Start();
  ASSERT_TRUE(checker_.WaitForAsked(1, 1));
  Unlink(deleted);  // the delete command, under data_lock, while the request waits
  checker_.Release(1);
  ASSERT_TRUE(PumpUntil([&] { return NoticesFor(2) == 1; }));
  ASSERT_TRUE(checker_.WaitForAsked(2, 2));
  PumpFor(20ms);
  StopLikeTheWindow();
  EXPECT_EQ(deleted->replies, 1);
  EXPECT_EQ(deleted->last_request, kInitialTime);
  ExpectRowAsMade(deleted, 1);
  EXPECT_EQ(NoticesFor(1), 0u);
  EXPECT_EQ(notices_.size(), 1u);
  EXPECT_EQ(Replies(other), 4);
  EXPECT_EQ(checker_.Asked(1), 1);
}

TEST_F(ListenerThreadTest, NewRecordAtTheAddressOfADeletedOneIsNotWrittenWithItsAnswer) {
  SPostInfo* record = AddPost(1, 1);
  checker_.SetCount(1, "9");
  checker_.SetCount(55, "2");
  checker_.Hold(1);
  Start();
  ASSERT_TRUE(checker_.WaitForAsked(1, 1));
  {
    // Post 1 deleted and a new post 55 made in the same memory, while the
    // request for post 1 is in flight.
    std::lock_guard lock(data_lock);
    record->post_id = 55;
    record->replies = 2;
    SetField(record->title, "P55");
  }
  checker_.Release(1);
  ASSERT_TRUE(checker_.WaitForAsked(55, 2));
  PumpFor(20ms);
  StopLikeTheWindow();
  EXPECT_EQ(Replies(record), 2);
  EXPECT_EQ(LastRequest(record), kInitialTime);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(ListenerThreadTest, PostDeletedBeforeItsHandOverIsServedIsNotHandedOver) {
  SPostInfo* post = AddPost(1, 1);
  SPostInfo* other = AddPost(2, 1);
  checker_.SetCount(1, "9");
  checker_.SetCount(2, "4");
  Start();
  // Not serving hand-overs: the listener stores, then blocks in the hand-over.
  auto deadline = Clock::now() + 10s;
  while (Replies(post) != 9 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(Replies(post), 9);
  Unlink(post);  // the delete command runs before the queued hand-over
  ASSERT_TRUE(PumpUntil([&] { return NoticesFor(2) == 1; }));
  StopLikeTheWindow();
  EXPECT_EQ(NoticesFor(1), 0u);
  ExpectRowAsMade(post, 1);
  EXPECT_EQ(Replies(other), 4);
}

TEST_F(ListenerThreadTest, ExceptionFromNotifyChangeEndsTheRunAndTheWindowStillStops) {
  SPostInfo* first = AddPost(1, 1);
  SPostInfo* second = AddPost(2, 1);
  checker_.SetCount(1, "3");
  checker_.SetCount(2, "3");
  throw_from_notice_ = true;
  Start();
  ASSERT_TRUE(PumpUntil([&] { return listener_->Finished(); }));
  EXPECT_EQ(Replies(first), 3);  // stored before the hand-over
  EXPECT_EQ(Replies(second), 1);
  PumpFor(400ms);
  EXPECT_EQ(checker_.Log(), std::vector<int>{1});  // no further post, no further pass
  // The window's exit: the abandoned signal ends its wait.
  auto start = Clock::now();
  StopLikeTheWindow();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(ListenerThreadTest, IntervalIsReadAtEveryWait) {
  data_.SSetupInfo.interval_sec = 1;
  AddPost(1, 1);
  checker_.SetCount(1, "1");
  Start();
  ASSERT_TRUE(checker_.WaitForAsked(1, 1));
  auto first = Clock::now();
  ASSERT_TRUE(checker_.WaitForAsked(1, 2));
  auto second = Clock::now();
  EXPECT_GE(second - first, 900ms);  // four steps of 250 ms
  {
    std::lock_guard lock(data_lock);
    data_.SSetupInfo.interval_sec = 0;
  }
  ASSERT_TRUE(checker_.WaitForAsked(1, 4));  // the wait after pass 3 is one step
  ASSERT_TRUE(checker_.WaitForAsked(1, 5));
}

}  // namespace

namespace {

// A new interval saved by the user: the wait under way ends and the next pass
// starts; a cut asked for during a pass leaves the wait after it whole.
TEST_F(ListenerThreadTest, CutWaitShortStartsTheNextPassNowButSparesAPassUnderWay) {
  data_.SSetupInfo.interval_sec = 300;  // before the start: no lock needed
  AddPost(1, 1);
  checker_.SetCount(1, "1");
  Start();
  ASSERT_TRUE(checker_.WaitForAsked(1, 1));
  PumpFor(600ms);  // well into the 300 s wait
  listener_->CutWaitShort();
  ASSERT_TRUE(checker_.WaitForAsked(1, 2, 5s)) << "the wait was not cut short";

  PumpFor(600ms);  // the second pass is over: waiting again
  checker_.Hold(1);
  listener_->CutWaitShort();
  ASSERT_TRUE(checker_.WaitForAsked(1, 3, 5s));
  listener_->CutWaitShort();  // while the third pass's request is in flight
  checker_.Release(1);
  PumpFor(1000ms);
  EXPECT_EQ(checker_.Log().size(), 3u) << "the wait after the pass was cut too";
}

}  // namespace

namespace {

TEST_F(ListenerThreadTest, AWhollyFailedPassReportsSinceWhenAndTheFirstAnswerClearsIt) {
  AddPost(1, 1);
  AddPost(2, 1);
  checker_.SetCount(1, "1", 500);
  checker_.SetCount(2, "1", 500);
  const int64_t ticks = test_clock_ticks.load();
  StartNotingReach();
  ASSERT_TRUE(PumpUntil([&] { return reach_.size() == 1; }));
  EXPECT_EQ(reach_[0], TestClockTime(ticks + 1)) << "the time of the pass's first failure";
  EXPECT_EQ(reach_after_[0], 2) << "at the end of the pass";
  ASSERT_TRUE(checker_.WaitForAsked(2, 4));
  PumpFor(20ms);
  EXPECT_EQ(reach_.size(), 1u) << "the failed passes after it say nothing new";

  checker_.SetCount(1, "1");
  ASSERT_TRUE(PumpUntil([&] { return reach_.size() == 2; }));
  EXPECT_EQ(reach_[1], std::nullopt);
  EXPECT_EQ(reach_after_[1], 1) << "at the first answer, not at the end of its pass";
  // Post 2 still fails: a pass in which only some requests fail is no broken link.
  const int asked = checker_.Asked(2);
  ASSERT_TRUE(checker_.WaitForAsked(2, asked + 3));
  PumpFor(20ms);
  EXPECT_EQ(reach_.size(), 2u);
}

// Some topics fail: the pass says how many and why the first did, each failure
// is a line of its own on stderr, and a pass without failures clears it.
TEST_F(ListenerThreadTest, APassWithFailuresReportsThemAndLogsALinePerTopic) {
  AddPost(1, 1);
  AddPost(2, 1);
  AddPost(3, 1);
  checker_.SetCount(1, "1");
  checker_.SetCount(2, "1", 500);
  checker_.SetCount(3, "1", 404);
  std::vector<CListenerThread::PassFailures> reports;
  listener_ = std::make_unique<CListenerThread>(true, stop_signal_, data_);
  listener_->ReportFailures(
      [&](const CListenerThread::PassFailures& failures) { reports.push_back(failures); });
  ::testing::internal::CaptureStderr();
  listener_->Resume();
  ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }));
  ASSERT_TRUE(checker_.WaitForAsked(3, 3));  // two more passes like it
  // The checker mends while a pass waits for its first answer.
  checker_.Hold(1);
  ASSERT_TRUE(PumpUntil([&] { return checker_.HeldPost() == 1; }));
  const int passes = checker_.Asked(1) - 1;  // before this one
  checker_.SetCount(2, "1");
  checker_.SetCount(3, "1");
  checker_.Release(1);
  ASSERT_TRUE(PumpUntil([&] { return reports.size() == 2; }));
  StopLikeTheWindow();
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(reports[0], (CListenerThread::PassFailures{2, 3, "сайт ответил 500"}));
  EXPECT_EQ(reports[1], (CListenerThread::PassFailures{0, 3, ""}))
      << "the passes alike said nothing new";
  const auto lines_with = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  const std::string checker = checker_.CheckerUrl();
  EXPECT_EQ(lines_with("\n"), lines_with("niteglaz: ")) << log;
  EXPECT_EQ(lines_with("тема 2, " + checker + ": сайт ответил 500\n"), static_cast<size_t>(passes))
      << log;
  EXPECT_EQ(lines_with("тема 3, " + checker + ": сайт ответил 404\n"), static_cast<size_t>(passes))
      << log;
  EXPECT_EQ(lines_with("тема 1,"), 0u) << log;
}

// Every topic deleted while the checker is unreachable: no answer will clear
// the report, so the first pass without a topic does.
TEST_F(ListenerThreadTest, DeletingEveryTopicWhileUnreachableClearsTheReport) {
  SPostInfo* one = AddPost(1, 1);
  SPostInfo* two = AddPost(2, 1);
  checker_.SetCount(1, "1", 500);
  checker_.SetCount(2, "1", 500);
  StartNotingReach();
  ASSERT_TRUE(PumpUntil([&] { return reach_.size() == 1; }));
  ASSERT_NE(reach_[0], std::nullopt);
  Unlink(one);
  Unlink(two);
  ASSERT_TRUE(PumpUntil([&] { return reach_.size() == 2; }));
  EXPECT_EQ(reach_[1], std::nullopt);
  PumpFor(600ms);  // empty passes
  EXPECT_EQ(reach_.size(), 2u) << "said once";
}

TEST_F(ListenerThreadTest, PassesWithoutRequestsOrCutShortByTheEndReportNothing) {
  StartNotingReach();
  PumpFor(600ms);  // empty passes
  AddPost(1, 1);
  checker_.SetCount(1, "1", 500);
  checker_.Hold(1);
  ASSERT_TRUE(checker_.WaitForAsked(1, 1));
  listener_->Terminate();
  checker_.Release(1);  // fails: the pass's only request, after the end was asked for
  StopLikeTheWindow();
  EXPECT_TRUE(reach_.empty());
}

}  // namespace
