// SPDX-License-Identifier: GPL-3.0-or-later
// The program's ways out as a desktop session meets them: the session ends it
// in the middle of a long pass, it is killed after a pass, or a signal comes
// while its start-up error box waits for Ok. The end must come within seconds, and nothing stored
// in memory may be lost on the way.

#include <gtest/gtest.h>

#include <iostream>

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

// A log-off gives a program a few seconds, then kills it: the pass ends after
// the request in flight, whose answer is stored and saved with the rest.
TEST_P(ExitDuringALongPass, EndsAfterTheRequestInFlightAndSavesItsAnswer) {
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
  // The one in flight, and at most one begun before the listener saw the end.
  EXPECT_LE(asked - asked_before, 2u);
  // Generous: waiting for the rest of the pass took tens of seconds here.
  EXPECT_LT(exit_time, 10s);
  Posts expected;
  for (int32_t id : ids) expected.emplace_back(id, static_cast<size_t>(id) <= asked ? 9 : 3);
  EXPECT_EQ(PostsOnDisk(), expected) << "every answer received is saved, the last one included";
}

INSTANTIATE_TEST_SUITE_P(Exit, ExitDuringALongPass,
                         ::testing::Values(LongPass{"posts_1000_at_50_ms", 1000, 50ms},
                                           LongPass{"posts_200_at_200_ms", 200, 200ms}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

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
