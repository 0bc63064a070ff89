// SPDX-License-Identifier: GPL-3.0-or-later
// What the program does when the checker misbehaves: for each fault, the add
// command's message or the post it adds (through the real main window and
// post-ID dialog), and what one pass of a real listener does with a watched
// post. Nothing may crash, and nothing may be held past the time limits.

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <optional>

#include "app/value_list_editor.h"
#include "fault_server.h"
#include "site/checker.h"
#include "support/folder.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

using namespace std::chrono_literals;

// Generous: these only catch a hang, never a slow machine.
constexpr auto kHangGuard = 15s;

struct AddOutcome {
  QString message;         // the one message box shown; empty when the post is added
  int queries;             // sent: 1 when the title query ends the command, else 2
  std::string title = {};  // of the added post, cp1251
  int32_t replies = 0;
};
AddOutcome Added(std::string title, int32_t replies) {
  return {QString(), 2, std::move(title), replies};
}

struct NetworkFault {
  const char* name;
  Behaviour title;  // what the checker does with the title query; null: a closed port
  Behaviour count;  // ... and with the count query
  AddOutcome add;
  std::optional<int32_t> listener_stores;
};

// A failing row is named by its name alone.
void PrintTo(const NetworkFault& fault, std::ostream* out) {
  *out << fault.name;
}

const AddOutcome kNoConnection{kCannotConnect, 1};
const AddOutcome kNoConnectionAtCount{kCannotConnect, 2};
const AddOutcome kNoSuchPostBox{kNoSuchPost, 1};
const AddOutcome kNoSuchPostAtCount{kNoSuchPost, 2};
constexpr std::optional<int32_t> kLeftAsItWas;  // nothing stored, nothing notified

std::string LongTitle() {
  std::string title;
  for (int i = 0; title.size() < 10000; ++i) title += static_cast<char>(0xC0 + i % 64);
  return title;
}

const std::vector<NetworkFault>& Faults() {
  using S = std::string;
  static const std::vector<NetworkFault> faults = {
      {"closed_port", nullptr, nullptr, kNoConnection, kLeftAsItWas},
      {"accepts_and_never_answers", Silent(), Silent(), kNoConnection, kLeftAsItWas},
      {"one_byte_per_second", OneBytePerSecond("T"), OneBytePerSecond("9"), kNoConnection,
       kLeftAsItWas},
      {"reset_in_the_middle_of_the_body", ResetMidBody(), ResetMidBody(), kNoConnection,
       kLeftAsItWas},
      {"title_answered_count_reset", Body("T"), ResetMidBody(), kNoConnectionAtCount, kLeftAsItWas},
      {"body_of_100_MB_announced", HugeBody(true), HugeBody(true), kNoConnection, kLeftAsItWas},
      {"body_of_100_MB_unannounced", HugeBody(false), HugeBody(false), kNoConnection, kLeftAsItWas},
      {"content_length_longer_than_the_body", LongerLengthThanBody("T"), LongerLengthThanBody("9"),
       kNoConnection, kLeftAsItWas},
      {"chunked_with_nul_bytes", Chunked({"  Ti", S("t\0le", 4), " x"}),
       Chunked({"1", S("2\0", 2), "99"}), Added("Tit", 12), 12},
      {"status_204", Status(204), Status(204), kNoSuchPostBox, 0},
      {"status_301", Status(301), Status(301), kNoConnection, kLeftAsItWas},
      {"status_302", Status(302), Status(302), kNoConnection, kLeftAsItWas},
      {"status_307", Status(307), Status(307), kNoConnection, kLeftAsItWas},
      {"status_404", Status(404), Status(404), kNoConnection, kLeftAsItWas},
      {"status_500", Status(500), Status(500), kNoConnection, kLeftAsItWas},
      {"count_non_numeric", Body("T"), Body("abc"), Added("T", 0), 0},
      {"count_plus_sign", Body("T"), Body("+12"), Added("T", 12), 12},
      {"count_negative", Body("T"), Body("-3"), Added("T", -3), kLeftAsItWas},
      {"count_hexadecimal", Body("T"), Body("0x1A"), Added("T", 26), 26},
      {"count_leading_spaces", Body("T"), Body("   12"), Added("T", 12), 12},
      {"count_trailing_space", Body("T"), Body("12 "), Added("T", 0), 0},
      {"count_2147483648", Body("T"), Body("2147483648"), Added("T", 0), 0},
      {"count_empty", Body("T"), Body(""), kNoSuchPostAtCount, 0},
      {"title_empty", Body(""), Body("7"), kNoSuchPostBox, 7},
      {"title_of_10000_bytes", Body(LongTitle()), Body("7"), Added(LongTitle().substr(0, 254), 7),
       7},
      {"title_with_html", Body("  <b>x</b><img src=x>\r\n"), Body("7"),
       Added("<b>x</b><img src=x>", 7), 7},
  };
  return faults;
}

class NetworkFaults : public ::testing::TestWithParam<NetworkFault> {
 protected:
  void SetUp() override {
    if (!GetParam().title) {
      url_ = ClosedPortCheckerUrl();
    } else {
      server_ = std::make_unique<FaultServer>(GetParam().title, GetParam().count);
      url_ = server_->CheckerUrl();
    }
  }

  std::unique_ptr<FaultServer> server_;
  std::string url_;
};

TEST_P(NetworkFaults, AddCommand) {
  const NetworkFault& fault = GetParam();
  TempCurrentDir dir;
  // The window's own listener has the program's long time limits: its first
  // pass meets a closed port, and it is stopped before the checker is changed.
  WriteSetupFile(TestSetup(ClosedPortCheckerUrl(), 300));
  WriteBytes("posts.dat", PostsImage({1}));
  const std::string posts_before = ReadBytes("posts.dat");
  Program program;
  ASSERT_TRUE(program.messages.isEmpty());
  program.StopListener();
  program->Http = std::make_unique<HttpClient>(kTestLimits);
  program.ui().ValueListEditor1->SetValue(kCheckerUrlRow, QString::fromStdString(url_));
  program->BitBtn3Click();
  ASSERT_EQ(FieldText(program->SSetupInfo.checker_url), url_);

  const auto start = Clock::now();
  program.Add(777, "  s1  ");
  EXPECT_LT(Clock::now() - start, 2 * kTestLimits.timeout + kHangGuard);

  if (!fault.add.message.isEmpty()) {
    EXPECT_EQ(program.messages, QStringList{fault.add.message});
    EXPECT_EQ(program->post_list.size(), 1u);
    EXPECT_EQ(program.Rows(), 1);
    EXPECT_EQ(ReadBytes("posts.dat"), posts_before);
  } else {
    EXPECT_TRUE(program.messages.isEmpty()) << program.messages.join("; ").toStdString();
    ASSERT_EQ(program->post_list.size(), 2u);
    const SPostInfo& post = *program->post_list.back();
    EXPECT_EQ(FieldText(post.title), fault.add.title);
    EXPECT_EQ(post.replies, fault.add.replies);
    EXPECT_EQ(FieldText(post.session), "s1");
    const int row = program.LastRow();
    ASSERT_EQ(row, RowOf(*program.ui().ListView1, post));
    EXPECT_EQ(program.Cell(row, kPostIdColumn), "777");
    // Plain text: what the server sent is what the cell holds, markup included.
    EXPECT_EQ(program.Cell(row, kTitleColumn), platform::FromCp1251(fault.add.title));
    EXPECT_EQ(program.Cell(row, kRepliesColumn),
              QString::fromStdString(UnsignedText(fault.add.replies)));
    EXPECT_EQ(FileSize("posts.dat"), int64_t{2} * 534);
  }
  if (server_) {
    // No retry, no redirect followed, no count query after a failed title query.
    EXPECT_EQ(server_->Requests(), static_cast<size_t>(fault.add.queries));
    for (const std::string& target : server_->Targets()) {
      EXPECT_EQ(target.find("redirected"), std::string::npos) << "a redirect was followed";
    }
  }
}

TEST_P(NetworkFaults, ListenerPass) {
  const NetworkFault& fault = GetParam();
  constexpr platform::DateTime kBefore = 100.0;
  // The second pass's request waits: the stop finds it in flight.
  std::unique_ptr<FaultServer> server;
  if (server_) server = std::make_unique<FaultServer>(nullptr, FirstThenSilent(fault.count));
  ForumData data;
  data.SSetupInfo = TestSetup(server ? server->CheckerUrl() : url_, 0);
  SPostInfo* post = MakePost(7, 5);
  post->last_request = kBefore;
  data.post_list.push_back(post);
  std::vector<std::string> notices;
  CListenerThread::SetNoticeSinkForTest(
      [&](const std::string&, const std::string& message, bool) { notices.push_back(message); });

  auto signal = std::make_shared<platform::StopSignal>();
  Clock::duration stop_time{};
  {
    CListenerThread listener(true, signal, data, kTestLimits);
    listener.Resume();
    // Once the second pass has asked, the first is over; the stop request
    // cancels the second's request at once.
    if (server) {
      EXPECT_TRUE(ServeUntil([&] { return server->Requests() >= 2; }, kHangGuard));
    } else {
      // A refused connection leaves no trace to wait for: wait until the
      // listener runs, then long enough for a pass that takes a millisecond.
      EXPECT_TRUE(ServeUntil([&] {
        if (!signal->TryAcquireFor(0ms)) return true;
        signal->Release();
        return false;
      }));
      ServeUntil([] { return false; }, 500ms);
    }
    const auto asked = Clock::now();
    listener.Terminate();
    EXPECT_TRUE(ServeUntil([&] { return signal->TryAcquireFor(0ms); }, 60s));
    stop_time = Clock::now() - asked;
    signal->Release();
  }
  CListenerThread::SetNoticeSinkForTest(nullptr);

  // The request in flight does not hold the stop.
  EXPECT_LT(stop_time, kTestLimits.timeout);
  if (fault.listener_stores) {
    EXPECT_EQ(post->replies, *fault.listener_stores);
    EXPECT_NE(post->last_request, kBefore);
    EXPECT_EQ(notices.size(), 1u);
  } else {
    EXPECT_EQ(post->replies, 5);
    EXPECT_EQ(post->last_request, kBefore);
    EXPECT_TRUE(notices.empty());
  }
  if (server) {
    EXPECT_EQ(server->Requests(), 2u) << "one request per pass, no retry";
  }
}

INSTANTIATE_TEST_SUITE_P(Checker, NetworkFaults, ::testing::ValuesIn(Faults()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The title as the server sent it shows literally in the notice too.
TEST(NetworkFaultNotice, TitleWithHtmlShowsLiterallyInTheNotice) {
  TempCurrentDir dir;
  FaultServer server(Body("unused"), Body("2"));
  WriteSetupFile(TestSetup(server.CheckerUrl(), 300));
  {
    ForumData data;
    SPostInfo* post = MakePost(5, 1);
    SetField(post->title, "<b>x</b><img src=x>");
    data.post_list.push_back(post);
    data.posts_file_read = true;
    ASSERT_EQ(SavePosts(data), kFileOk);
  }
  HintWnd = new THintWnd();
  {
    Program program;
    // The window's listener finds 2 > 1 on its first pass and hands the change over.
    EXPECT_TRUE(ServeUntil([] { return HintWnd->isVisible(); }));
    const std::string title = "<b>x</b><img src=x>";
    EXPECT_EQ(HintWnd->Memo1->toPlainText(), platform::FromCp1251(NewReplyNoticeText(title, 2)));
    EXPECT_TRUE(HintWnd->Memo1->toPlainText().contains(QString::fromStdString(title)));
    const int row = program.LastRow();
    ASSERT_EQ(row, 0);
    EXPECT_EQ(program.Cell(row, kTitleColumn), QString::fromStdString(title));
    EXPECT_EQ(program.Cell(row, kRepliesColumn), "2");
  }
  delete HintWnd;
  HintWnd = nullptr;
}

}  // namespace
}  // namespace faults

namespace faults {
namespace {

// A dead server that accepts and never answers: the exit waits neither for the
// request in flight nor for the posts still to be asked in the pass.
TEST(NetworkFaultExit, AStopDuringAPassOnADeadServerDoesNotWaitForIt) {
  FaultServer server(Silent(), Silent());
  ForumData data;
  data.SSetupInfo = TestSetup(server.CheckerUrl(), 300);
  for (int32_t id : {1, 2, 3, 4}) data.post_list.push_back(MakePost(id, 5));
  auto signal = std::make_shared<platform::StopSignal>();
  Clock::duration stop_time{};
  {
    CListenerThread listener(true, signal, data, kTestLimits);
    listener.Resume();
    EXPECT_TRUE(ServeUntil([&] { return server.Requests() >= 1; }));
    const auto asked = Clock::now();
    listener.Terminate();
    EXPECT_TRUE(ServeUntil([&] { return signal->TryAcquireFor(0ms); }, 60s));
    stop_time = Clock::now() - asked;
    signal->Release();
  }
  EXPECT_EQ(server.Requests(), 1u) << "the rest of the pass is not asked";
  EXPECT_LT(stop_time, kTestLimits.timeout) << "the request in flight is cancelled";
}

}  // namespace
}  // namespace faults

namespace faults {
namespace {

// The one repetition: a request on a reused keep-alive connection that the
// server closes before the first whole line of an answer is sent once more, on
// a fresh connection (libcurl's own, kept: a GET may be repeated, and it spares the
// user a skipped post). Nothing else is ever sent twice. Three queries meet a
// server that answers the first request on each connection and gives every
// second one the fault.
struct ReusedConnectionFault {
  const char* name;
  Behaviour fault;
  bool second_answered;
  std::vector<int> sent;  // how often each of the three queries reached the server
};

void PrintTo(const ReusedConnectionFault& fault, std::ostream* out) {
  *out << fault.name;
}

// Sends `bytes`, then resets the connection.
Behaviour ResetAfter(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& c) {
    c.Send(bytes);
    c.Pause(milliseconds(50));  // the client reads them before the reset
    c.ResetOnClose();
  };
}

class ReusedConnectionFaults : public ::testing::TestWithParam<ReusedConnectionFault> {};

TEST_P(ReusedConnectionFaults, OnlyAnUnansweredRequestIsSentAgain) {
  const ReusedConnectionFault& fault = GetParam();
  FaultServer server(nullptr, EverySecondOnAConnection(fault.fault));
  SSetupInfo setup = TestSetup(server.CheckerUrl(), 0);
  HttpClient client(kTestLimits);
  std::vector<bool> answered;
  for (int32_t post = 1; post <= 3; ++post) {
    try {
      EXPECT_EQ(client.Get(CheckerCountUrl(setup, post)), "7");
      answered.push_back(true);
    } catch (const HttpError&) {
      answered.push_back(false);
    }
  }
  EXPECT_EQ(answered, (std::vector<bool>{true, fault.second_answered, true}));
  std::vector<int> sent(3, 0);
  for (const std::string& target : server.Targets()) {
    for (int32_t post = 1; post <= 3; ++post) {
      sent[post - 1] += target == "/forums/post_test.php?post_id=" + std::to_string(post) + "&" +
                                      FieldText(setup.replies_key);
    }
  }
  EXPECT_EQ(sent, fault.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Checker, ReusedConnectionFaults,
    ::testing::Values(
        // Queries 2 and 3 each meet a reused connection that is closed unanswered.
        ReusedConnectionFault{"closed_before_the_answer", [](Connection&) {}, true, {1, 2, 2}},
        // libcurl counts an answer from its first whole line: a status line
        // cut short is still "no answer".
        ReusedConnectionFault{
            "reset_inside_the_status_line", ResetAfter("HTTP/1.1 2"), true, {1, 2, 2}},
        ReusedConnectionFault{
            "reset_after_the_status_line", ResetAfter("HTTP/1.1 200 OK\r\n"), false, {1, 1, 1}},
        ReusedConnectionFault{"status_500",
                              [](Connection& c) {
                                if (c.Send(Reply(500, "", {}, true))) c.KeepOpen();
                              },
                              false,
                              {1, 1, 1}},
        ReusedConnectionFault{"time_out", Silent(), false, {1, 1, 1}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace faults
