// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/main.h"
#include "app/value_list_editor.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/message_box.h"
#include "site/browser.h"
#include "site/http_client.h"
#include "site/topic_url.h"
#include "support/add_post.h"
#include "support/fake_checker.h"
#include "support/file_bytes.h"
#include "support/loopback_server.h"
#include "support/main_window.h"
#include "support/post_table.h"
#include "support/program.h"
#include "support/raw_server.h"
#include "support/settings.h"
#include "support/temp_dir.h"
#include "windows/postid_unit.h"

namespace {

const QString kDuplicate = QString::fromUtf8("Этот пост уже занесён в список слежения!");

// The main window in a folder of its own, its checker on loopback.
class AddCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClockForTest([] { return platform::EncodeDateTime(2026, 12, 22, 10, 30, 5); });
    SetBrowserLauncherForTest([this](const std::string& address) { opened.push_back(address); });
    WriteSetup();
    Open();
  }
  void TearDown() override {
    program.reset();
    platform::SetClockForTest(nullptr);
    SetBrowserLauncherForTest(nullptr);
  }

  // The main window made anew, as the program makes it at a start in this folder.
  void Open() {
    program.reset();
    program = std::make_unique<Program>();
    window = &program->window();
  }
  QStringList& messages() { return program->messages; }
  MainWindowControls ui() const { return program->ui(); }

  // setup.dat with the loopback checker and a long interval, so that the
  // listener stays out of the way after its first (empty) pass.
  void WriteSetup() {
    ASSERT_TRUE(SaveSetupRows({{kCheckerUrlRow, checker.CheckerUrl()},
                               {kIntervalRow, "3600"},
                               {kForumUrlRow, kTestForumUrl}}));
  }

  std::string PostsFile() const { return ReadBytes((dir / "posts.dat").string()); }
  // Whether `command` opens the post-ID dialog (which is then closed).
  static bool OpensTheDialog(const std::function<void()>& command) {
    bool opened_dialog = false;
    QTimer::singleShot(0, PostIdWnd, [&] {
      opened_dialog = PostIdWnd->isVisible();
      PostIdWnd->reject();
    });
    command();
    ServeUntil([] { return false; }, std::chrono::milliseconds(50));
    return opened_dialog;
  }
  // The line beside the buttons, as the user sees it.
  QString Line() const { return ui().Label1->isHidden() ? QString() : ui().Label1->text(); }
  // Row 6 in the grid, saved.
  void UseChecker(const std::string& checker_url) {
    ui().ValueListEditor1->SetValue(kCheckerUrlRow, QString::fromStdString(checker_url));
    window->BitBtn3Click();
  }

  TempCurrentDir dir;
  FakeChecker checker;
  std::vector<std::string> opened;
  std::unique_ptr<Program> program;
  TmainWnd* window = nullptr;
};

// The tests stand in the fixture's namespace: the fixture bears the name of the
// class it drives.

TEST_F(AddCommand, AddsThePostAfterItsTitleAndCount) {
  checker.SetPost(777, " \r\n\xD2\xE5\xEC\xE0 <i>1</i>\t ", "12");
  program->Add(777, "  abc  ");
  ASSERT_TRUE(messages().isEmpty()) << messages().join("|").toStdString();

  const auto requests = checker.Targets();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], std::string(kCheckerScriptPath) + "?post_id=777&name");
  EXPECT_EQ(requests[1], std::string(kCheckerScriptPath) + "?post_id=777&how_many");

  ASSERT_EQ(window->post_list.size(), 1u);
  const SPostInfo& post = *window->post_list.back();
  EXPECT_EQ(FieldText(post.title), "\xD2\xE5\xEC\xE0 <i>1</i>");
  EXPECT_EQ(post.forum_id, 3);
  EXPECT_EQ(post.replies, 12);
  EXPECT_EQ(FieldText(post.session), "abc");

  const QTreeView& table = *ui().ListView1;
  ASSERT_EQ(RowCount(table), 1);
  EXPECT_EQ(RowOf(table, post), 0);
  EXPECT_FALSE(IsSelected(table, 0));
  const QStringList cells = {
      "777", QString::fromUtf8("Тема <i>1</i>"), "3", "12", "2026-12-22 10:30:05", "abc"};
  for (int c = 0; c < kPostColumns; ++c) EXPECT_EQ(CellText(table, 0, c), cells[c]) << "cell " << c;
  EXPECT_EQ(PostsFile().size(), 534u) << "saved at once";
}

TEST_F(AddCommand, ANumberAlreadyWatchedIsRefusedBeforeAnyRequest) {
  checker.SetPost(5, "first", "1");
  program->Add(5);
  ASSERT_EQ(window->post_list.size(), 1u);
  const size_t asked = checker.Targets().size();
  const std::string file = PostsFile();
  program->Add(5, {}, 14);  // another forum: still the same post number
  EXPECT_EQ(messages(), QStringList{kDuplicate});
  EXPECT_EQ(checker.Targets().size(), asked);
  EXPECT_EQ(window->post_list.size(), 1u);
  EXPECT_EQ(PostsFile(), file);
}

TEST_F(AddCommand, FailuresShowTheirMessageAndLeaveNoTrace) {
  struct Case {
    const char* name;
    std::string title, count;
    int title_status, count_status;
    QString message;
    size_t requests;
  };
  const Case cases[] = {
      {"title query fails", "t", "1", 500, 200, kCannotConnect, 1},
      {"title redirect", "t", "1", 302, 200, kCannotConnect, 1},
      {"empty title", "", "1", 200, 200, kNoSuchPost, 1},
      {"count query fails", "t", "1", 200, 404, kCannotConnect, 2},
      {"empty count", "t", "", 200, 200, kNoSuchPost, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages().clear();
    checker.SetTitle(42, c.title, c.title_status);
    checker.SetCount(42, c.count, c.count_status);
    const size_t before = checker.Targets().size();
    program->Add(42, {}, 3);
    EXPECT_EQ(messages(), QStringList{c.message});
    EXPECT_EQ(checker.Targets().size() - before, c.requests);
    EXPECT_TRUE(window->post_list.empty());
    EXPECT_EQ(RowCount(*ui().ListView1), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "posts.dat"));
  }
}

TEST_F(AddCommand, ABlankTitleIsATitleAndAnOddCountReadsAsZero) {
  checker.SetPost(8, " \r\n ", "12\n");
  program->Add(8, "   ", 14);
  ASSERT_TRUE(messages().isEmpty());
  ASSERT_EQ(window->post_list.size(), 1u);
  EXPECT_EQ(FieldText(window->post_list.front()->title), "");
  EXPECT_EQ(window->post_list.front()->replies, 0);
  EXPECT_EQ(window->post_list.front()->forum_id, 5);
  EXPECT_EQ(FieldText(window->post_list.front()->session), "");
}

TEST_F(AddCommand, NoServerMeansCannotConnect) {
  ui().ValueListEditor1->SetValue(kCheckerUrlRow, QString::fromStdString(ClosedPortCheckerUrl()));
  window->BitBtn3Click();
  program->Add(1);
  EXPECT_EQ(messages(), QStringList{kCannotConnect});
  EXPECT_TRUE(window->post_list.empty());
}

TEST_F(AddCommand, ClosingTheDialogAddsNothing) {
  QTimer::singleShot(0, PostIdWnd, [] { PostIdWnd->close(); });
  window->BitBtn1Click();
  EXPECT_TRUE(checker.Targets().empty());
  EXPECT_TRUE(messages().isEmpty());
}

TEST_F(AddCommand, DoubleClickOpensTheSelectedTopic) {
  checker.SetPost(777, "t", "12");
  program->Add(777, "abc", 14);
  window->ListView1DblClick();
  EXPECT_TRUE(opened.empty()) << "nothing selected";
  SelectRow(*ui().ListView1, 0);
  window->ListView1DblClick();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], TopicUrl(*window->post_list.front(), window->SSetupInfo));
  EXPECT_NE(opened[0].find("?act=ST&t=777&f=5&st=12&s=abc"), std::string::npos);
}

TEST_F(AddCommand, WhileItWaitsTheWindowRunsOnAndTakesNoOtherCommand) {
  // A watched post, selected, for the commands that act on a row.
  checker.SetPost(5, "first", "1");
  program->Add(5);
  SelectRow(*ui().ListView1, 0);
  const std::string posts = PostsFile();
  const std::string setup = ReadBytes((dir / "setup.dat").string());

  checker.SetPost(777, "t", "12");
  checker.Hold(777);
  StartAdd(*window, "777", 0);
  ASSERT_TRUE(window->AddPending());
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  ASSERT_TRUE(ServeUntil([&] {
    return checker.Asked(777, FakeChecker::kTitle) == 1 && ticks >= 5;
  })) << "the event loop stood still";
  EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor);
  EXPECT_TRUE(ui().Label1->isVisibleTo(window));
  EXPECT_EQ(ui().Label1->text(),
            QString::fromUtf8("Ожидание ответа сайта форума: название поста 777…"));
  for (QPushButton* button : {ui().BitBtn1, ui().BitBtn2, ui().BitBtn3}) {
    EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
  }

  // Called all the same, each command does nothing.
  window->BitBtn2Click();
  window->ListView1DblClick();
  ui().ValueListEditor1->SetValue(kIntervalRow, "5");
  window->BitBtn3Click();
  EXPECT_FALSE(OpensTheDialog([this] { window->BitBtn1Click(); }));
  EXPECT_EQ(window->post_list.size(), 1u);
  EXPECT_EQ(RowCount(*ui().ListView1), 1);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(window->SSetupInfo.interval_sec, 3600);
  EXPECT_EQ(ReadBytes((dir / "setup.dat").string()), setup);
  EXPECT_EQ(PostsFile(), posts);

  checker.Release(777);
  checker.Hold(777, FakeChecker::kCount);
  ASSERT_TRUE(ServeUntil([&] { return checker.Asked(777, FakeChecker::kCount) == 1; }));
  EXPECT_EQ(ui().Label1->text(),
            QString::fromUtf8("Ожидание ответа сайта форума: число ответов поста 777…"));
  EXPECT_TRUE(window->AddPending());
  checker.ReleaseAll();
  ASSERT_TRUE(ServeUntil([&] { return !window->AddPending(); }));

  EXPECT_TRUE(messages().isEmpty()) << messages().join("|").toStdString();
  ASSERT_EQ(window->post_list.size(), 2u);
  EXPECT_EQ(window->post_list.back()->replies, 12);
  EXPECT_EQ(RowCount(*ui().ListView1), 2);
  EXPECT_EQ(PostsFile().size(), 2 * kPostRecordSize);
  for (QPushButton* button : {ui().BitBtn1, ui().BitBtn2, ui().BitBtn3}) {
    EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
  }
  EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor) << "the wait cursor stayed";
  EXPECT_FALSE(ui().Label1->isVisibleTo(window));
}

// "Выход" (and the signals and the log-off, which end the same way) does not
// wait for the checker: the add is dropped at once and the list saved without it.
TEST_F(AddCommand, ExitWhileItWaitsDropsTheAddAtOnce) {
  checker.SetPost(5, "first", "1");
  program->Add(5);
  const std::string posts = PostsFile();
  checker.SetPost(777, "t", "12");
  for (const bool counting : {false, true}) {
    SCOPED_TRACE(counting ? "waiting for the count" : "waiting for the title");
    // Only the add's answers: the new window's listener asks for post 5 at once.
    const FakeChecker::Question question = counting ? FakeChecker::kCount : FakeChecker::kTitle;
    checker.Hold(777, question);
    const int asked = checker.Asked(777, question);
    StartAdd(*window, "777", 0);
    ASSERT_TRUE(ServeUntil([&] { return checker.Asked(777, question) == asked + 1; }));
    const auto start = std::chrono::steady_clock::now();
    window->N1Click();
    // The window's client waits up to 30 s for an answer that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(window->AddPending());
    EXPECT_EQ(program->app().listener_thread, nullptr) << "not the whole exit";
    EXPECT_EQ(PostsFile(), posts) << "saved without the abandoned post";
    checker.ReleaseAll();
    ServeUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(messages().isEmpty()) << messages().join("|").toStdString();

    Open();
    ASSERT_EQ(window->post_list.size(), 1u);
  }
}

// A new setup should not wait out the old interval before its first poll.
TEST_F(AddCommand, SavedSettingsEndTheListenersWaitAtOnce) {
  checker.SetPost(5, "first", "1");
  program->Add(5);  // the listener's first pass found nothing; it waits its 3600 s
  const int asked = checker.Asked(5, FakeChecker::kCount);
  ui().ValueListEditor1->SetValue(kIntervalRow, "600");
  window->BitBtn3Click();
  EXPECT_TRUE(ServeUntil([&] { return checker.Asked(5, FakeChecker::kCount) == asked + 1; },
                         std::chrono::seconds(5)))
      << "the listener still waits out the old interval";
  EXPECT_EQ(window->SSetupInfo.interval_sec, 600);
}

// An address of the program's own form pasted into the dialog names the topic
// by row 1's variable as saved, not as it reads in the grid.
TEST_F(AddCommand, APastedOwnAddressIsReadByTheTopicVariableInForce) {
  checker.SetPost(5, "first", "1");
  ui().ValueListEditor1->SetValue(kTopicVarRow, "tema");
  window->BitBtn3Click();
  ui().ValueListEditor1->SetValue(kTopicVarRow, "t");  // typed, not saved
  ASSERT_TRUE(AddPost(*window, "http://127.0.0.1:8931/page?act=ST&t=9&tema=5&f=3&st=1", 0));
  ASSERT_EQ(window->post_list.size(), 1u);
  EXPECT_EQ(window->post_list.back()->post_id, 5);
}

// The recipes of a checker that fails the add: each gives its own reason beside
// the buttons and on stderr; the message box keeps the program's own text; the
// next command clears the line.
TEST_F(AddCommand, EachFailureSaysWhyBesideTheButtonsAndOnStderr) {
  RawServer silent([](Connection& c) { c.WaitForClientToGo(); });
  const std::string moved = "http://127.0.0.1:" + std::to_string(checker.port()) +
                            "/forums/moved.php";  // where the fake checker's redirects point
  const struct {
    const char* name;
    std::string checker_url;
    int status;  // of the fake checker's every answer
    std::string reason;
  } cases[] = {
      {"a 500", checker.CheckerUrl(), 500, "сайт ответил 500"},
      {"a redirect", checker.CheckerUrl(), 301,
       "сайт ответил 301, перенаправление на " + moved + ": укажите этот адрес в строке 6"},
      {"an unknown host", "http://no-such-host.invalid/forums/post_test.php", 200,
       "адрес no-such-host.invalid не найден"},
      {"a server that never answers", silent.CheckerUrl(), 200, "нет ответа за 0,5 с"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages().clear();
    checker.SetStatus(c.status);
    window->Http = std::make_unique<HttpClient>(
        HttpLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(500), 1 << 20});
    UseChecker(c.checker_url);
    ::testing::internal::CaptureStderr();
    program->Add(42);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages(), QStringList{kCannotConnect});
    EXPECT_EQ(Line(), QString::fromStdString("Пост 42 не добавлен: " + c.reason));
    EXPECT_NE(log.find("тема 42, " + c.checker_url + ": " + c.reason + "\n"), std::string::npos)
        << log;
    EXPECT_TRUE(window->post_list.empty());
    window->BitBtn2Click();  // the next command (no row selected: it does nothing else)
    EXPECT_FALSE(Line().contains(QString::fromUtf8("Пост 42"))) << Line().toStdString();
  }
}

// "Отменить", in the place of "Новый пост...", and Esc end the wait at once:
// no row, no file change, no message; the window takes commands again.
TEST_F(AddCommand, AWaitingAddCanBeGivenUp) {
  checker.SetPost(5, "first", "1");
  program->Add(5);
  const std::string posts = PostsFile();
  checker.SetPost(777, "t", "12");
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  const struct {
    const char* name;
    FakeChecker::Question waiting_for;
    std::function<void()> give_up;
  } cases[] = {
      {"Отменить, waiting for the title", FakeChecker::kTitle,
       [this] { ui().CancelButton->click(); }},
      {"Esc, waiting for the count", FakeChecker::kCount,
       [this] { QTest::keyClick(window, Qt::Key_Escape); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    checker.Hold(777, c.waiting_for);
    const int asked = checker.Asked(777, c.waiting_for);
    StartAdd(*window, "777", 0);
    ASSERT_TRUE(ServeUntil([&] { return checker.Asked(777, c.waiting_for) == asked + 1; }));
    EXPECT_TRUE(ui().CancelButton->isVisible());
    EXPECT_EQ(ui().CancelButton->geometry(), ui().BitBtn1->geometry()) << "in its place";
    EXPECT_FALSE(ui().BitBtn1->isVisible());
    const auto start = std::chrono::steady_clock::now();
    c.give_up();
    // The window's client would wait up to 30 s for an answer that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(window->AddPending());
    EXPECT_FALSE(ui().CancelButton->isVisible());
    EXPECT_TRUE(ui().BitBtn1->isVisible());
    EXPECT_TRUE(ui().BitBtn1->isEnabled());
    checker.Release(777, c.waiting_for);
    ServeUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(messages().isEmpty()) << messages().join("|").toStdString();
    EXPECT_EQ(window->post_list.size(), 1u);
    EXPECT_EQ(RowCount(*ui().ListView1), 1);
    EXPECT_EQ(PostsFile(), posts);
  }
  // The client takes questions again.
  program->Add(777);
  EXPECT_TRUE(messages().isEmpty()) << messages().join("|").toStdString();
  EXPECT_EQ(window->post_list.size(), 2u);
}

// With the example addresses in force, the line says what to set, and an add
// is refused at once: no dialog, no question to any server.
TEST_F(AddCommand, AFirstRunSaysWhatToSetAndRefusesTheAdd) {
  const QString lead = QString::fromUtf8(
      "Укажите адрес скрипта-чекера (строка 6) и адрес форума (строка 11), затем «Сохранить "
      "настройки»");
  std::filesystem::remove(dir / "setup.dat");
  Open();  // the defaults, as at a first start
  EXPECT_EQ(Line(), lead);
  EXPECT_FALSE(OpensTheDialog([this] { window->BitBtn1Click(); }));
  EXPECT_FALSE(window->AddPending());
  EXPECT_TRUE(messages().isEmpty());
  EXPECT_EQ(Line(), lead);

  // Row 6 alone is not enough: the forum's address is still the example's.
  UseChecker(checker.CheckerUrl());
  window->findChild<QTimer*>("save_confirmation")->setInterval(1);
  ASSERT_TRUE(ServeUntil([&] { return Line() == lead; }));
  ui().ValueListEditor1->SetValue(kForumUrlRow, kTestForumUrl);
  window->BitBtn3Click();
  window->findChild<QTimer*>("save_confirmation")->setInterval(1);
  ASSERT_TRUE(ServeUntil([&] { return Line().isEmpty(); }));
  checker.SetPost(777, "t", "12");
  program->Add(777);
  EXPECT_TRUE(messages().isEmpty()) << messages().join("|").toStdString();
  EXPECT_EQ(window->post_list.size(), 1u);
  EXPECT_TRUE(checker.Targets().size() >= 2u);
}

}  // namespace
