#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "app/main.h"
#include "app/value_list_editor.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/message_box.h"
#include "site/browser.h"
#include "site/topic_url.h"
#include "support/checker_server.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "windows/postid_unit.h"

namespace {

const QString kDuplicate = QString::fromUtf8("Этот пост уже занесён в список слежения!");
const QString kCannotConnect = QString::fromUtf8("Невозможно подключиться к сайту форума!");
const QString kNoSuchPost = QString::fromUtf8("Пост с таким ID не существует!");

// The main window in a folder of its own, its checker on loopback.
class AddCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    exit_requested = false;
    platform::SetMessageBoxHook([this](const QString& text) { messages << text; });
    platform::SetClockForTest([] { return platform::EncodeDateTime(2026, 12, 22, 10, 30, 5); });
    SetBrowserLauncherForTest([this](const std::string& address) { opened.push_back(address); });
    WriteSetup();
    window = std::make_unique<TmainWnd>();
    PostIdWnd = new TPostIdWnd(window.get());
  }
  void TearDown() override {
    window.reset();
    PostIdWnd = nullptr;
    platform::SetMessageBoxHook(nullptr);
    platform::SetClockForTest(nullptr);
    SetBrowserLauncherForTest(nullptr);
  }

  // setup.dat with the loopback checker and a long interval, so that the
  // listener stays out of the way after its first (empty) pass.
  void WriteSetup() {
    TSetupValues grid;
    grid.SetRowValue(6, checker.checker_url());
    grid.SetRowValue(kIntervalRow, "3600");
    TForumData data;
    ASSERT_EQ(SaveSetup(data, grid), 0);
  }

  // Runs the add command with the dialog answered as given.
  void Add(const QString& post, int forum_index, const QString& session = QString()) {
    QTimer::singleShot(0, PostIdWnd, [=] {
      PostIdWnd->Edit1->setText(post);
      PostIdWnd->ComboBox1->setCurrentIndex(forum_index);
      PostIdWnd->Edit2->setText(session);
      PostIdWnd->Button1Click();
    });
    window->BitBtn1Click();
  }

  std::string PostsFile() const { return ReadBytes((dir / "posts.dat").string()); }

  TempCurrentDir dir;
  CheckerServer checker;
  QStringList messages;
  std::vector<std::string> opened;
  std::unique_ptr<TmainWnd> window;
};

}  // namespace

TEST_F(AddCommand, AddsThePostAfterItsTitleAndCount) {
  checker.SetPost(777, " \r\n\xD2\xE5\xEC\xE0 <i>1</i>\t ", "12");
  Add("777", 0, "  abc  ");
  ASSERT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();

  const auto requests = checker.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "/forums/post_test.php?post_id=777&name");
  EXPECT_EQ(requests[1], "/forums/post_test.php?post_id=777&how_many");

  ASSERT_EQ(window->post_list.size(), 1u);
  const SPostInfo& post = *window->post_list.back();
  EXPECT_EQ(FieldText(post.title), "\xD2\xE5\xEC\xE0 <i>1</i>");
  EXPECT_EQ(post.forum_id, 3);
  EXPECT_EQ(post.replies, 12);
  EXPECT_EQ(FieldText(post.session), "abc");

  ASSERT_EQ(window->ListView1->topLevelItemCount(), 1);
  QTreeWidgetItem* row = window->ListView1->topLevelItem(0);
  EXPECT_EQ(post.list_item, row);
  EXPECT_FALSE(row->isSelected());
  const QStringList cells = {
      "777", QString::fromUtf8("Тема <i>1</i>"), "3", "12", "2026-12-22 10:30:05", "abc"};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(row->text(c), cells[c]) << "cell " << c;
  EXPECT_EQ(PostsFile().size(), 534u) << "saved at once";
}

TEST_F(AddCommand, ANumberAlreadyWatchedIsRefusedBeforeAnyRequest) {
  checker.SetPost(5, "first", "1");
  Add("5", 0);
  ASSERT_EQ(window->post_list.size(), 1u);
  const size_t asked = checker.requests().size();
  const std::string file = PostsFile();
  Add("5", 14);  // another forum: still the same post number
  EXPECT_EQ(messages, QStringList{kDuplicate});
  EXPECT_EQ(checker.requests().size(), asked);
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
    messages.clear();
    checker.SetPost(42, c.title, c.count);
    checker.SetStatus(c.title_status);
    checker.SetCountStatus(c.count_status);
    const size_t before = checker.requests().size();
    Add("42", 3);
    EXPECT_EQ(messages, QStringList{c.message});
    EXPECT_EQ(checker.requests().size() - before, c.requests);
    EXPECT_TRUE(window->post_list.empty());
    EXPECT_EQ(window->ListView1->topLevelItemCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "posts.dat"));
  }
}

TEST_F(AddCommand, ABlankTitleIsATitleAndAnOddCountReadsAsZero) {
  checker.SetPost(8, " \r\n ", "12\n");
  Add("8", 14, "   ");
  ASSERT_TRUE(messages.isEmpty());
  ASSERT_EQ(window->post_list.size(), 1u);
  EXPECT_EQ(FieldText(window->post_list.front()->title), "");
  EXPECT_EQ(window->post_list.front()->replies, 0);
  EXPECT_EQ(window->post_list.front()->forum_id, 5);
  EXPECT_EQ(FieldText(window->post_list.front()->session), "");
}

TEST_F(AddCommand, NoServerMeansCannotConnect) {
  std::string closed_port_url;
  {
    CheckerServer gone;
    closed_port_url = gone.checker_url();
  }
  window->ValueListEditor1->SetValue(6, QString::fromStdString(closed_port_url));
  window->BitBtn3Click();
  Add("1", 0);
  EXPECT_EQ(messages, QStringList{kCannotConnect});
  EXPECT_TRUE(window->post_list.empty());
}

TEST_F(AddCommand, ClosingTheDialogAddsNothing) {
  QTimer::singleShot(0, PostIdWnd, [] { PostIdWnd->close(); });
  window->BitBtn1Click();
  EXPECT_TRUE(checker.requests().empty());
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(AddCommand, DoubleClickOpensTheSelectedTopic) {
  checker.SetPost(777, "t", "12");
  Add("777", 14, "abc");
  window->ListView1DblClick();
  EXPECT_TRUE(opened.empty()) << "nothing selected";
  window->ListView1->topLevelItem(0)->setSelected(true);
  window->ListView1DblClick();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], TopicUrl(*window->post_list.front(), window->SSetupInfo));
  EXPECT_NE(opened[0].find("?act=ST&t=777&f=5&st=12&s=abc"), std::string::npos);
}
