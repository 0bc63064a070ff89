#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QTreeView>
#include <filesystem>
#include <memory>

#include "app/main.h"
#include "app/value_list_editor.h"
#include "core/files.h"
#include "core/text.h"
#include "listener/listener_thread_unit.h"
#include "platform/cp1251.h"
#include "platform/message_box.h"
#include "support/file_bytes.h"
#include "support/post_table.h"
#include "support/temp_dir.h"

namespace {

constexpr int kKeyColumn = 0;    // the grid's "Название параметра"
constexpr int kValueColumn = 1;  // the grid's "Значение параметра"
constexpr int kStartVarRow = 4;  // "Get-переменная первой записи на странице"
constexpr int kForumVarRow = 2;  // "Get-переменная форума"

// posts.dat with these titles, post numbers from 1.
void WritePosts(const std::vector<std::string>& titles) {
  TForumData data;
  int32_t id = 0;
  for (const std::string& title : titles) {
    SPostInfo* post = NewPostInfo();
    post->post_id = ++id;
    SetField(post->title, title);
    data.post_list.push_back(post);
  }
  data.posts_file_read = true;
  ASSERT_EQ(SavePosts(data), 0);
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    exit_requested = false;
    platform::SetMessageBoxHook([this](const QString& text) { messages << text; });
  }
  void TearDown() override {
    window.reset();
    platform::SetMessageBoxHook(nullptr);
    exit_requested = false;
  }
  void Exit() {
    window->N1Click();
    QCoreApplication::processEvents();  // the quit request is harmless outside a loop
  }

  TempCurrentDir dir;
  QStringList messages;
  std::unique_ptr<TmainWnd> window;
};

}  // namespace

TEST_F(MainWindow, FirstStartWritesTheGridDefaults) {
  window = std::make_unique<TmainWnd>();
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_FALSE(window->terminate_requested());
  EXPECT_EQ(ReadBytes((dir / "setup.dat").string()).size(), 1983u);
  EXPECT_EQ(window->ValueListEditor1->rowCount(), 11);
  EXPECT_EQ(window->ValueListEditor1->Key(10), QString::fromUtf8("Интервал проверки (сек)"));
  EXPECT_EQ(window->ValueListEditor1->Value(10), "300");
  EXPECT_EQ(window->SSetupInfo.interval_sec, 300);
  EXPECT_NE(window->listener_thread, nullptr);
}

TEST_F(MainWindow, SettingsThatCanNeitherBeReadNorWrittenEndTheProgram) {
  // A folder named setup.dat can neither be read as the file nor replaced, even by root.
  std::filesystem::create_directory(dir / "setup.dat");
  WriteBytes((dir / "posts.dat").string(), "");
  window = std::make_unique<TmainWnd>();
  ASSERT_EQ(messages, QStringList{QString::fromUtf8("Ошибка записи на диск")});
  EXPECT_TRUE(window->terminate_requested());
  EXPECT_EQ(window->listener_thread, nullptr) << "no listener once the end is requested";
  window.reset();
  EXPECT_EQ(ReadBytes((dir / "posts.dat").string()), "") << "posts.dat is not written";
}

TEST_F(MainWindow, CloseOnlyHidesUntilExitIsRequested) {
  window = std::make_unique<TmainWnd>();
  window->show();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_NE(window->listener_thread, nullptr);
    window->RestoreFromTray();
    EXPECT_TRUE(window->isVisible());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "posts.dat"));
  Exit();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->listener_thread, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir / "posts.dat"));
}

TEST_F(MainWindow, LoadedPostsGetRowsAndAreSavedAtExit) {
  {
    TForumData data;
    for (int32_t id : {11, 22, 33}) {
      SPostInfo* post = NewPostInfo();
      post->post_id = id;
      post->replies = -1;
      SetField(post->title, "\xD2\xE5\xEC\xE0 <b>" + std::to_string(id) + "</b>");
      data.post_list.push_back(post);
    }
    data.posts_file_read = true;
    ASSERT_EQ(SavePosts(data), 0);
  }
  const std::string saved = ReadBytes((dir / "posts.dat").string());
  window = std::make_unique<TmainWnd>();
  const QTreeView& table = *window->ListView1;
  ASSERT_EQ(RowCount(table), 3);
  EXPECT_EQ(CellText(table, 1, kPostIdColumn), "22");
  EXPECT_EQ(CellText(table, 1, kTitleColumn), QString::fromUtf8("Тема <b>22</b>"));
  EXPECT_EQ(CellText(table, 1, kRepliesColumn), "4294967295");
  for (int row = 0; row < 3; ++row) EXPECT_EQ(RowOf(table, *window->post_list[row]), row);
  Exit();
  EXPECT_EQ(ReadBytes((dir / "posts.dat").string()), saved);
}

// The file is saved at once: after a crash the deleted post would come back.
TEST_F(MainWindow, DeleteRemovesTheSelectedRowRecordAndFileRecord) {
  {
    TForumData data;
    for (int32_t id : {1, 2}) {
      SPostInfo* post = NewPostInfo();
      post->post_id = id;
      data.post_list.push_back(post);
    }
    data.posts_file_read = true;
    ASSERT_EQ(SavePosts(data), 0);
  }
  window = std::make_unique<TmainWnd>();
  window->BitBtn2Click();  // nothing selected: nothing happens
  ASSERT_EQ(window->post_list.size(), 2u);
  SelectRow(*window->ListView1, 0);
  window->BitBtn2Click();
  ASSERT_EQ(window->post_list.size(), 1u);
  EXPECT_EQ(window->post_list.front()->post_id, 2);
  ASSERT_EQ(RowCount(*window->ListView1), 1);
  EXPECT_EQ(RowOf(*window->ListView1, *window->post_list.front()), 0);
  EXPECT_TRUE(NothingSelected(*window->ListView1));
  TForumData saved;
  ASSERT_EQ(LoadPosts(saved), 0);
  ASSERT_EQ(saved.post_list.size(), 1u);
  EXPECT_EQ(saved.post_list.front()->post_id, 2);
}

TEST_F(MainWindow, TabLeavesTheGridForTheControlsAroundIt) {
  window = std::make_unique<TmainWnd>();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  TValueListEditor* grid = window->ValueListEditor1;
  // A click on a value opens its editor, as the user would.
  const auto open_editor = [&](int row) -> QLineEdit* {
    const QRect cell = grid->visualRect(grid->model()->index(row - 1, kValueColumn));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    return editor && grid->isAncestorOf(editor) ? editor : nullptr;
  };

  QLineEdit* editor = open_editor(kIntervalRow);
  ASSERT_NE(editor, nullptr);
  editor->setText("45");
  QTest::keyClick(editor, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window->BitBtn1);
  EXPECT_EQ(grid->Value(kIntervalRow), "45") << "the edit is kept";

  editor = open_editor(kStartVarRow);
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), window->ListView1);

  // The grid itself focused, its editor closed with Esc.
  editor = open_editor(kForumVarRow);
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Escape);
  ASSERT_EQ(QApplication::focusWidget(), grid);
  QTest::keyClick(grid, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window->BitBtn1);
}

TEST_F(MainWindow, CutOffTitlesAndKeysShowWholeInATooltip) {
  const std::string long_title = "<b>" + std::string(120, '\xD8') + "</b>";  // cp1251 Ш
  WritePosts({long_title, "abc"});
  window = std::make_unique<TmainWnd>();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // The whole text the tooltip over a cell shows, as the user reads it; empty for none.
  const auto tip = [](QAbstractItemView* view, int row, int column) {
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
    const QPoint at = view->visualRect(view->model()->index(row, column)).center();
    QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
    return QToolTip::isVisible() ? QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText()
                                 : QString();
  };
  EXPECT_EQ(tip(window->ListView1, 0, kTitleColumn), platform::FromCp1251(long_title));
  EXPECT_EQ(tip(window->ListView1, 1, kTitleColumn), QString()) << "a title that fits";
  TValueListEditor* grid = window->ValueListEditor1;
  EXPECT_EQ(tip(grid, kStartVarRow - 1, kKeyColumn), grid->Key(kStartVarRow));
  EXPECT_EQ(tip(grid, kIntervalRow - 1, kKeyColumn), QString()) << "a key that fits";
}

TEST_F(MainWindow, RestoringFromTheTrayKeepsAMaximisedWindowMaximised) {
  window = std::make_unique<TmainWnd>();
  const struct {
    const char* name;
    Qt::WindowStates before;
    bool maximised;
  } cases[] = {
      {"maximised, then closed", Qt::WindowMaximized, true},
      {"maximised, then minimised", Qt::WindowMaximized | Qt::WindowMinimized, true},
      {"normal, then minimised", Qt::WindowMinimized, false},
      {"normal, then closed", Qt::WindowNoState, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window->setWindowState(c.before);
    window->show();
    window->close();  // only hides: no exit was asked for
    ASSERT_FALSE(window->isVisible());
    window->RestoreFromTray();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(window->isMaximized(), c.maximised);
  }
}
