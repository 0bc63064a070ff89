// SPDX-License-Identifier: GPL-3.0-or-later
// The program's ways out as a desktop session meets them: the session ends it
// in the middle of a long pass, it is killed after a pass, or a signal comes
// while its start-up error box waits for Ok. The end must come within seconds, and nothing stored
// in memory may be lost on the way.

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <memory>

#include "fault_server.h"
#include "running_program.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

using namespace std::chrono_literals;
using Posts = std::vector<std::pair<int32_t, int32_t>>;

struct LongPass {
  const char* name;
  int posts;
  milliseconds answer_time;  // of every count query
};

void PrintTo(const LongPass& pass, std::ostream* out) {
  *out << pass.name;
}

class ExitDuringALongPass : public ::testing::TestWithParam<LongPass> {};

// A log-off gives a program a few seconds, then kills it: the pass ends at
// once, the request in flight cancelled, and every answer received is saved.
TEST_P(ExitDuringALongPass, EndsAtOnceAndSavesEveryAnswerReceived) {
  const LongPass& pass = GetParam();
  TempCurrentDir dir;
  FaultServer server(nullptr, [&pass](Connection& c) {
    if (c.Pause(pass.answer_time)) c.Send(Reply(200, "9"));
  });
  WriteSetupFile(TestSetup(server.CheckerUrl(), 300));
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= pass.posts; ++id) ids.push_back(id);
  WriteBytes("posts.dat", PostsImage(ids, 3));
  auto program = StartProgram(dir.path(), ProgramEnvironment(dir / "run"), dir / "niteglaz.log");
  ASSERT_TRUE(WaitFor([&] { return server.Requests() >= 5; }, 30s)) << program->Log();

  const size_t asked_before = server.Requests();
  const auto signalled = Clock::now();
  ::kill(static_cast<pid_t>(program->Pid()), SIGTERM);
  const std::optional<int> code = program->WaitExit(90s);
  const auto exit_time = std::chrono::duration_cast<milliseconds>(Clock::now() - signalled);
  ASSERT_EQ(code, 0) << program->Log();
  const size_t asked = server.Requests();
  std::cout << pass.posts << " posts at " << pass.answer_time.count() << " ms an answer: exit in "
            << exit_time.count() << " ms, " << asked - asked_before
            << " queries sent after the signal\n";
  // At most one begun before the listener saw the end.
  EXPECT_LE(asked - asked_before, 1u);
  // Generous: waiting for the rest of the pass took tens of seconds here.
  EXPECT_LT(exit_time, 10s);
  // The posts are asked in order: those answered before the signal hold 9;
  // the one in flight may have been answered just before the cancel.
  const Posts saved = PostsOnDisk();
  ASSERT_EQ(saved.size(), ids.size());
  size_t counted = 0;
  while (counted < saved.size() && saved[counted].second == 9) ++counted;
  EXPECT_GE(counted + 1, asked_before) << "every answer received before the signal is saved";
  EXPECT_LE(counted, asked);
  for (size_t k = counted; k < saved.size(); ++k) EXPECT_EQ(saved[k].second, 3) << "post " << k + 1;
}

INSTANTIATE_TEST_SUITE_P(Exit, ExitDuringALongPass,
                         ::testing::Values(LongPass{"posts_1000_at_50_ms", 1000, 50ms},
                                           LongPass{"posts_200_at_200_ms", 200, 200ms}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// 200 posts; the checker answers the first 100 count questions and never the
// 101st, as a stalled server would. A log-off's SIGTERM ends the program at
// once, before the SIGKILL that follows it 5 s later, with all 100 counts
// saved; and a kill with no warning at all still finds them on disk, saved
// within seconds while the pass waits.
class StalledChecker : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSetupFile(TestSetup(server_.CheckerUrl(), 300));
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= 200; ++id) ids.push_back(id);
    WriteBytes("posts.dat", PostsImage(ids, 3));
    for (int32_t id = 1; id <= 200; ++id) counted_.emplace_back(id, id <= 100 ? 9 : 3);
    program_ = StartProgram(dir_.path(), ProgramEnvironment(dir_ / "run"), dir_ / "niteglaz.log");
    ASSERT_TRUE(WaitFor([&] { return server_.Requests() >= 101; }, 30s)) << program_->Log();
  }

  TempCurrentDir dir_;
  std::atomic<int> answered_{0};
  FaultServer server_{nullptr, [this](Connection& c) {
                        if (answered_.load() >= 100) {
                          c.WaitForClientToGo();
                          return;
                        }
                        ++answered_;
                        c.Send(Reply(200, "9"));
                      }};
  Posts counted_;
  std::unique_ptr<Child> program_;
};

TEST_F(StalledChecker, SigtermEndsItBeforeTheKillWithEveryCountSaved) {
  ::kill(static_cast<pid_t>(program_->Pid()), SIGTERM);
  const std::optional<int> code = program_->WaitExit(5s);
  if (!code) ::kill(static_cast<pid_t>(program_->Pid()), SIGKILL);
  EXPECT_EQ(code, 0) << "not ended 5 s after SIGTERM\n" << program_->Log();
  EXPECT_EQ(PostsOnDisk(), counted_);
}

TEST_F(StalledChecker, AKillWhileThePassWaitsFindsTheCountsOnDisk) {
  EXPECT_TRUE(WaitFor([&] { return PostsOnDisk() == counted_; }, 20s)) << program_->Log();
  ::kill(static_cast<pid_t>(program_->Pid()), SIGKILL);
  program_->WaitExit(20s);
  EXPECT_EQ(PostsOnDisk(), counted_);
}

// The counts of a finished pass are on disk while the program runs: killed
// without a chance to save, it loses none of them, and their notices do not
// come again at the next start.
TEST(KilledAfterAPass, FindsItsCountsOnDisk) {
  TempCurrentDir dir;
  FaultServer server(nullptr, Body("9"));
  WriteSetupFile(TestSetup(server.CheckerUrl(), 300));
  WriteBytes("posts.dat", PostsImage({1, 2, 3}, 3));
  auto program = StartProgram(dir.path(), ProgramEnvironment(dir / "run"), dir / "niteglaz.log");
  const Posts counted{{1, 9}, {2, 9}, {3, 9}};
  ASSERT_TRUE(WaitFor([&] { return PostsOnDisk() == counted; }, 20s)) << program->Log();
  ::kill(static_cast<pid_t>(program->Pid()), SIGKILL);
  program->WaitExit(20s);
  EXPECT_EQ(PostsOnDisk(), counted);
}

// A signal while the start-up's disk-error box waits for Ok closes the box and
// ends the program as Ok would: code 0, posts.dat not written.
TEST(SignalDuringTheStartUpBox, ClosesTheBoxAndEndsTheProgram) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempCurrentDir dir;
    // A folder named setup.dat can neither be read as the file nor replaced, even by root.
    std::filesystem::create_directory(dir / "setup.dat");
    auto program = StartProgram(dir.path(), ProgramEnvironment(dir / "run"), dir / "niteglaz.log");
    ASSERT_TRUE(WaitFor([&] { return CatchesSignals(program->Pid()); }, 20s)) << program->Log();
    std::this_thread::sleep_for(300ms);  // the box is up by now
    ::kill(static_cast<pid_t>(program->Pid()), sig);
    EXPECT_EQ(program->WaitExit(20s), 0) << "signal " << sig << "\n" << program->Log();
    EXPECT_FALSE(std::filesystem::exists(dir / "posts.dat")) << "signal " << sig;
  }
}

}  // namespace
}  // namespace faults
