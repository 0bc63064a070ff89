// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/application.h"
#include "app/main.h"
#include "app/pictures.h"
#include "app/value_list_editor.h"
#include "core/files.h"
#include "core/text.h"
#include "listener/listener_thread_unit.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/message_box.h"
#include "site/browser.h"
#include "site/topic_url.h"
#include "support/add_post.h"
#include "support/fake_checker.h"
#include "support/file_bytes.h"
#include "support/loopback_server.h"
#include "support/post_table.h"
#include "support/settings.h"
#include "support/temp_dir.h"
#include "windows/hint_unit.h"
#include "windows/postid_unit.h"

namespace {

using enum TValueListEditor::Column;

const QString kSaveCaption = QString::fromUtf8("Сохранить настройки");
const QString kSaved = QString::fromUtf8("Настройки сохранены");
const QString kDiskError = QString::fromUtf8("Ошибка записи на диск");
const QString kTrayHint = QString::fromUtf8("Щёлкните мышкой, чтобы открыть нитеглаз");

// The whole text the tooltip over a cell shows, as the user reads it; empty for none.
QString CellTip(QAbstractItemView* view, int row, int column) {
  QToolTip::hideText();
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
  const QPoint at = view->visualRect(view->model()->index(row, column)).center();
  QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
  return QToolTip::isVisible() ? QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText()
                               : QString();
}

// posts.dat with these titles, post numbers from 1, each with `replies`.
void WritePosts(const std::vector<std::string>& titles, int32_t replies = 0) {
  ForumData data;
  int32_t id = 0;
  for (const std::string& title : titles) {
    SPostInfo* post = NewPostInfo();
    post->post_id = ++id;
    post->replies = replies;
    SetField(post->title, title);
    data.post_list.push_back(post);
  }
  data.posts_file_read = true;
  ASSERT_EQ(SavePosts(data), kFileOk);
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    exit_requested = false;
    platform::SetMessageBoxHook([this](const QString& text) { messages << text; });
  }
  void TearDown() override {
    DropWindow();
    platform::SetMessageBoxHook(nullptr);
    exit_requested = false;
  }
  // The main window with its run, as the program makes it in the current folder.
  void MakeWindow() {
    app = std::make_unique<Application>();
    window = &app->window();
  }
  void DropWindow() {
    window = nullptr;
    app.reset();
  }
  MainWindowControls ui() const { return MainWindowControls(*window); }
  void Exit() {
    window->N1Click();
    QCoreApplication::processEvents();  // the quit request is harmless outside a loop
  }
  // A click on a cell of the grid, as the user gives it; the editor it opened.
  QLineEdit* ClickGridCell(int row, int column) {
    TValueListEditor* grid = ui().ValueListEditor1;
    const QRect cell = grid->visualRect(grid->model()->index(row - 1, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    const auto editor = [grid]() -> QLineEdit* {
      auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      return line && grid->isAncestorOf(line) ? line : nullptr;
    };
    // On the cell that is current already, the editor waits out the double-click time.
    return QTest::qWaitFor([&] { return editor() != nullptr; }) ? editor() : nullptr;
  }
  QTimer* SaveConfirmation() const { return window->findChild<QTimer*>("save_confirmation"); }
  // Whether the save button says it has something to save: by its picture and
  // its tooltip, its caption always the same.
  bool SaveButtonMarked() const {
    QPushButton* button = ui().BitBtn3;
    EXPECT_EQ(button->text(), kSaveCaption);
    const bool marked =
        button->icon().cacheKey() == ButtonIcon(ButtonPicture::kSaveSettingsUnsaved).cacheKey();
    EXPECT_EQ(!button->toolTip().isEmpty(), marked);
    return marked;
  }

  TempCurrentDir dir;
  QStringList messages;
  std::unique_ptr<Application> app;
  TmainWnd* window = nullptr;
};

}  // namespace

TEST_F(MainWindow, FirstStartWritesTheGridDefaults) {
  MakeWindow();
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_FALSE(window->terminate_requested());
  EXPECT_EQ(ReadBytes((dir / "setup.dat").string()).size(), 1983u);
  EXPECT_EQ(ui().ValueListEditor1->rowCount(), 11);
  EXPECT_EQ(ui().ValueListEditor1->Key(kIntervalRow), QString::fromUtf8("Интервал проверки (сек)"));
  EXPECT_EQ(ui().ValueListEditor1->Value(kIntervalRow), "300");
  EXPECT_EQ(window->SSetupInfo.interval_sec, 300);
  EXPECT_NE(app->listener_thread, nullptr);
}

TEST_F(MainWindow, SettingsThatCanNeitherBeReadNorWrittenEndTheProgram) {
  // A folder named setup.dat can neither be read as the file nor replaced, even by root.
  std::filesystem::create_directory(dir / "setup.dat");
  WriteBytes((dir / "posts.dat").string(), "");
  MakeWindow();
  ASSERT_EQ(messages, QStringList{QString::fromUtf8("Ошибка записи на диск")});
  EXPECT_TRUE(window->terminate_requested());
  EXPECT_EQ(app->listener_thread, nullptr) << "no listener once the end is requested";
  DropWindow();
  EXPECT_EQ(ReadBytes((dir / "posts.dat").string()), "") << "posts.dat is not written";
}

TEST_F(MainWindow, CloseOnlyHidesUntilExitIsRequested) {
  MakeWindow();
  window->show();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_NE(app->listener_thread, nullptr);
    window->RestoreFromTray();
    EXPECT_TRUE(window->isVisible());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "posts.dat"));
  Exit();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(app->listener_thread, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir / "posts.dat"));
}

TEST_F(MainWindow, LoadedPostsGetRowsAndAreSavedAtExit) {
  {
    ForumData data;
    for (int32_t id : {11, 22, 33}) {
      SPostInfo* post = NewPostInfo();
      post->post_id = id;
      post->replies = -1;
      SetField(post->title, "\xD2\xE5\xEC\xE0 <b>" + std::to_string(id) + "</b>");
      data.post_list.push_back(post);
    }
    data.posts_file_read = true;
    ASSERT_EQ(SavePosts(data), kFileOk);
  }
  const std::string saved = ReadBytes((dir / "posts.dat").string());
  MakeWindow();
  const QTreeView& table = *ui().ListView1;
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
    ForumData data;
    for (int32_t id : {1, 2}) {
      SPostInfo* post = NewPostInfo();
      post->post_id = id;
      data.post_list.push_back(post);
    }
    data.posts_file_read = true;
    ASSERT_EQ(SavePosts(data), kFileOk);
  }
  MakeWindow();
  window->BitBtn2Click();  // nothing selected: nothing happens
  ASSERT_EQ(window->post_list.size(), 2u);
  SelectRow(*ui().ListView1, 0);
  window->BitBtn2Click();
  ASSERT_EQ(window->post_list.size(), 1u);
  EXPECT_EQ(window->post_list.front()->post_id, 2);
  ASSERT_EQ(RowCount(*ui().ListView1), 1);
  EXPECT_EQ(RowOf(*ui().ListView1, *window->post_list.front()), 0);
  EXPECT_TRUE(NothingSelected(*ui().ListView1));
  ForumData saved;
  ASSERT_EQ(LoadPosts(saved), kFileOk);
  ASSERT_EQ(saved.post_list.size(), 1u);
  EXPECT_EQ(saved.post_list.front()->post_id, 2);
}

TEST_F(MainWindow, TabLeavesTheGridForTheControlsAroundIt) {
  MakeWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  TValueListEditor* grid = ui().ValueListEditor1;
  const auto open_editor = [&](int row) { return ClickGridCell(row, kValueColumn); };

  QLineEdit* editor = open_editor(kIntervalRow);
  ASSERT_NE(editor, nullptr);
  editor->setText("45");
  QTest::keyClick(editor, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), ui().BitBtn1);
  EXPECT_EQ(grid->Value(kIntervalRow), "45") << "the edit is kept";

  editor = open_editor(kStartVarRow);
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), ui().ListView1);

  // The grid itself focused, its editor closed with Esc.
  editor = open_editor(kForumVarRow);
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Escape);
  ASSERT_EQ(QApplication::focusWidget(), grid);
  QTest::keyClick(grid, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), ui().BitBtn1);
}

TEST_F(MainWindow, CutOffTitlesAndKeysShowWholeInATooltip) {
  const std::string long_title = "<b>" + std::string(120, '\xD8') + "</b>";  // cp1251 Ш
  WritePosts({long_title, "abc"});
  MakeWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const auto tip = CellTip;
  EXPECT_EQ(tip(ui().ListView1, 0, kTitleColumn), platform::FromCp1251(long_title));
  EXPECT_EQ(tip(ui().ListView1, 1, kTitleColumn), QString()) << "a title that fits";
  TValueListEditor* grid = ui().ValueListEditor1;
  // The key column is as wide as the longest key needs.
  for (int row = 1; row <= kSetupRows; ++row) {
    EXPECT_EQ(tip(grid, row - 1, kKeyColumn), QString()) << "row " << row;
  }
}

// At the form's size on a screen where it fits: where the form puts it, every
// row of the grid shown, and every column of the table without scrolling sideways.
TEST_F(MainWindow, AtTheFormsSizeNothingIsCutOrScrolled) {
  MakeWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(240, 110));
  EXPECT_EQ(window->size(), QSize(856, 630));
  TValueListEditor* grid = ui().ValueListEditor1;
  const int last = kSetupRows - 1;
  EXPECT_LE(grid->rowViewportPosition(last) + grid->rowHeight(last), grid->viewport()->height());
  EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
  EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
  QHeaderView* header = ui().ListView1->header();
  EXPECT_FALSE(ui().ListView1->horizontalScrollBar()->isVisible());
  EXPECT_EQ(header->length(), ui().ListView1->viewport()->width());
  const QString last_caption =
      ui().ListView1->model()->headerData(kSessionColumn, Qt::Horizontal).toString();
  EXPECT_GT(header->sectionSize(kSessionColumn),
            header->fontMetrics().horizontalAdvance(last_caption));
  // The buttons and the panel inside the window.
  for (QWidget* control :
       std::initializer_list<QWidget*>{ui().BitBtn1, ui().BitBtn2, ui().BitBtn3}) {
    EXPECT_TRUE(window->rect().contains(QRect(control->mapTo(window, QPoint()), control->size())))
        << control->objectName().toStdString();
  }
}

TEST_F(MainWindow, RestoringFromTheTrayKeepsAMaximisedWindowMaximised) {
  MakeWindow();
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

// The editor opens on a single click, whether on the value or on its key.
TEST_F(MainWindow, ASingleClickOpensTheValuesEditor) {
  MakeWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  TValueListEditor* grid = ui().ValueListEditor1;
  for (auto [row, column] : {std::pair{kForumVarRow, kValueColumn}, {kStartVarRow, kKeyColumn}}) {
    SCOPED_TRACE(column == kKeyColumn ? "on the key" : "on the value");
    QLineEdit* editor = ClickGridCell(row, column);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), grid->Value(row));
    EXPECT_EQ(grid->currentRow(), row - 1);
    EXPECT_EQ(grid->currentColumn(), kValueColumn);
  }
}

TEST_F(MainWindow, UnsavedValuesAreMarkedUntilSavedAndTheSaveConfirmsItself) {
  ASSERT_TRUE(SaveSetupRows({{kCheckerUrlRow, "http://127.0.0.1:9/forums/post_test.php"},
                             {kForumUrlRow, kTestForumUrl}}));
  MakeWindow();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  TValueListEditor* grid = ui().ValueListEditor1;
  const QString in_force = grid->Value(kCheckerUrlRow);
  const auto marked = [&](int row) {
    const bool key = grid->item(row - 1, kKeyColumn)->font().bold();
    EXPECT_EQ(grid->item(row - 1, kValueColumn)->font().bold(), key) << "row " << row;
    return key;
  };
  EXPECT_FALSE(grid->HasUnsaved()) << "what the load showed is in force";
  EXPECT_FALSE(SaveButtonMarked());

  // Marked while it is typed, and once it is in the cell.
  QLineEdit* editor = ClickGridCell(kCheckerUrlRow, kValueColumn);
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClicks(editor, "x");
  EXPECT_TRUE(grid->Unsaved(kCheckerUrlRow));
  EXPECT_TRUE(editor->font().bold());
  EXPECT_TRUE(SaveButtonMarked());
  QTest::keyClick(editor, Qt::Key_Tab);
  EXPECT_EQ(grid->Value(kCheckerUrlRow), in_force + "x");
  EXPECT_TRUE(marked(kCheckerUrlRow));
  EXPECT_FALSE(marked(kIntervalRow));
  const QString note = CellTip(grid, kCheckerUrlRow - 1, kKeyColumn);
  EXPECT_TRUE(note.contains(QString::fromUtf8("не сохранено"))) << note.toStdString();
  EXPECT_TRUE(note.contains(in_force)) << "says what is still in force";
  EXPECT_EQ(CellTip(grid, kIntervalRow - 1, kKeyColumn), QString());
  EXPECT_EQ(platform::FromCp1251(FieldText(window->SSetupInfo.checker_url)), in_force);

  // Typed back to the text in force: nothing is unsaved.
  editor = ClickGridCell(kCheckerUrlRow, kValueColumn);
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClick(editor, Qt::Key_Backspace);
  EXPECT_FALSE(grid->HasUnsaved());
  EXPECT_FALSE(editor->font().bold());
  EXPECT_FALSE(SaveButtonMarked());
  QTest::keyClick(editor, Qt::Key_Tab);
  EXPECT_FALSE(marked(kCheckerUrlRow));
  // Esc drops what was typed, and its mark with it.
  QTest::qWait(QApplication::doubleClickInterval());  // else the click counts as the closing one
  editor = ClickGridCell(kCheckerUrlRow, kValueColumn);
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "y");
  EXPECT_TRUE(grid->HasUnsaved());
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_EQ(grid->Value(kCheckerUrlRow), in_force);
  EXPECT_FALSE(grid->HasUnsaved());
  EXPECT_FALSE(marked(kCheckerUrlRow));
  EXPECT_FALSE(SaveButtonMarked());
  EXPECT_FALSE(ui().Label1->isVisible());

  // The click on the button takes the typed text along, and the line confirms the save.
  QTest::qWait(QApplication::doubleClickInterval());
  editor = ClickGridCell(kCheckerUrlRow, kValueColumn);
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClicks(editor, "/new");
  QTest::mouseClick(ui().BitBtn3, Qt::LeftButton);
  EXPECT_EQ(platform::FromCp1251(FieldText(window->SSetupInfo.checker_url)), in_force + "/new");
  EXPECT_FALSE(grid->HasUnsaved());
  EXPECT_FALSE(marked(kCheckerUrlRow));
  EXPECT_FALSE(SaveButtonMarked());
  EXPECT_TRUE(ui().Label1->isVisible());
  EXPECT_EQ(ui().Label1->text(), kSaved);
  EXPECT_TRUE(messages.isEmpty());
  QTimer* confirmation = SaveConfirmation();
  ASSERT_NE(confirmation, nullptr);
  EXPECT_TRUE(confirmation->isActive());
  EXPECT_GE(confirmation->interval(), 2000) << "a few seconds";
  EXPECT_LE(confirmation->interval(), 10000);
  confirmation->setInterval(1);  // its few seconds are over
  EXPECT_TRUE(QTest::qWaitFor([&] { return !ui().Label1->isVisible(); }));
}

// The values are in force all the same; the button still has something to write.
TEST_F(MainWindow, AFailedSaveShowsTheDiskErrorAndKeepsTheButtonsMark) {
  MakeWindow();
  TValueListEditor* grid = ui().ValueListEditor1;
  grid->SetValue(kCheckerUrlRow, "http://new.example.org/c.php");
  grid->SetValue(kForumUrlRow, kTestForumUrl);  // the first run's line gone too
  ASSERT_TRUE(std::filesystem::remove(dir / "setup.dat"));
  std::filesystem::create_directory(dir / "setup.dat");  // refused by every save
  window->BitBtn3Click();
  EXPECT_EQ(messages, QStringList{kDiskError});
  EXPECT_EQ(FieldText(window->SSetupInfo.checker_url), "http://new.example.org/c.php");
  EXPECT_FALSE(grid->HasUnsaved());
  EXPECT_TRUE(SaveButtonMarked());
  EXPECT_TRUE(ui().Label1->isHidden()) << "no confirmation";

  std::filesystem::remove(dir / "setup.dat");
  window->BitBtn3Click();
  EXPECT_EQ(messages.size(), 1);
  EXPECT_FALSE(SaveButtonMarked());
  EXPECT_EQ(ui().Label1->text(), kSaved);
  EXPECT_EQ(ReadBytes((dir / "setup.dat").string()).size(), 1983u);
}

namespace {

// The main window polling a loopback checker continuously, on a clock the test sets.
class CheckerLink : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    platform::SetClockForTest([this] { return now.load(); });
    WritePosts({"a", "b"}, 5);  // as the checker has them: nothing new
    checker.SetPost(1, "a", "5");
    checker.SetPost(2, "b", "5");
  }
  void TearDown() override {
    MainWindow::TearDown();
    PostIdWnd = nullptr;
    platform::SetClockForTest(nullptr);
  }
  void Open(const std::string& checker_url) {
    ASSERT_TRUE(SaveSetupRows(
        {{kCheckerUrlRow, checker_url}, {kIntervalRow, "0"}, {kForumUrlRow, kTestForumUrl}}));
    MakeWindow();
    PostIdWnd = new TPostIdWnd(window);
  }
  QString Hint() const { return window->TrayHint(); }
  QString Line() const { return ui().Label1->isHidden() ? QString() : ui().Label1->text(); }

  std::atomic<platform::DateTime> now{platform::EncodeDateTime(2026, 12, 22, 10, 15, 0)};
  FakeChecker checker;
};

}  // namespace

TEST_F(CheckerLink, AFailingCheckerSaysSinceWhenUntilItAnswersAgain) {
  const struct {
    const char* name;
    std::string url;  // the checker at start-up
    std::function<void()> before, mend;
    const char* reason;  // of the first failure, under the line
  } cases[] = {
      {"answering 500", checker.CheckerUrl(), [this] { checker.SetStatus(500); },
       [this] { checker.SetStatus(200); }, "сайт ответил 500"},
      {"not listening", ClosedPortCheckerUrl(), nullptr,
       [this] {
         // The user puts the right address in and saves.
         ui().ValueListEditor1->SetValue(kCheckerUrlRow,
                                         QString::fromStdString(checker.CheckerUrl()));
         window->BitBtn3Click();
       },
       "сайт 127.0.0.1 не принимает соединений"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    now = platform::EncodeDateTime(2026, 12, 22, 10, 15, 0);
    if (c.before) c.before();
    Open(c.url);
    EXPECT_EQ(Hint(), kTrayHint);
    ASSERT_TRUE(ServeUntil([&] { return Hint() != kTrayHint; }));
    const QString reason = QString::fromUtf8(c.reason);
    EXPECT_EQ(
        Hint(),
        QString::fromUtf8("нитеглаз: нет связи с сайтом форума с 2026-12-22 10:15:00\n") + reason);
    EXPECT_EQ(Line(),
              QString::fromUtf8("Нет связи с сайтом форума с 2026-12-22 10:15:00\n") + reason);
    // Later failed passes keep the time of the first.
    now = platform::EncodeDateTime(2026, 12, 22, 10, 20, 0);
    ServeUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_TRUE(Hint().contains("10:15:00\n"));
    EXPECT_TRUE(messages.isEmpty()) << "no message boxes";

    c.mend();
    ASSERT_TRUE(ServeUntil([&] { return Hint() == kTrayHint; }));
    EXPECT_FALSE(Line().contains(QString::fromUtf8("Нет связи")));
    EXPECT_TRUE(messages.isEmpty());
    Exit();
    DropWindow();
  }
}

// A pass in which some topics fail says how many and why, until one without.
TEST_F(CheckerLink, SomeTopicsFailingSayHowManyAndWhy) {
  checker.SetCount(2, "5", 404);
  Open(checker.CheckerUrl());
  ASSERT_TRUE(ServeUntil([&] { return Hint() != kTrayHint; }));
  EXPECT_EQ(Hint(), QString::fromUtf8("нитеглаз: не ответили 1 из 2 тем: сайт ответил 404"));
  EXPECT_EQ(Line(), QString::fromUtf8("Не ответили 1 из 2 тем: сайт ответил 404"));
  checker.SetCount(2, "5");
  ASSERT_TRUE(ServeUntil([&] { return Hint() == kTrayHint; }));
  EXPECT_EQ(Line(), QString());
  EXPECT_TRUE(messages.isEmpty());
}

// One line, the most urgent message first: the add's wait, why the add failed
// (until the next command), the broken link, the save.
TEST_F(CheckerLink, TheStatusLineShowsTheAddsWaitThenTheBrokenLinkThenTheSave) {
  checker.SetStatus(500, FakeChecker::kCount);
  Open(checker.CheckerUrl());
  const QString broken =
      QString::fromUtf8("Нет связи с сайтом форума с 2026-12-22 10:15:00\nсайт ответил 500");
  ASSERT_TRUE(ServeUntil([&] { return Line() == broken; }));
  SaveConfirmation()->setInterval(600000);  // stays on for the whole test
  window->BitBtn3Click();
  EXPECT_EQ(Line(), broken);
  EXPECT_TRUE(SaveConfirmation()->isActive());

  checker.SetPost(9, "T", "3");
  checker.HoldEvery(FakeChecker::kTitle);
  StartAdd(*window, "9", 0);
  EXPECT_EQ(Line(), QString::fromUtf8("Ожидание ответа сайта форума: название поста 9…"));
  checker.ReleaseAll();  // its count query fails like the listener's
  ASSERT_TRUE(ServeUntil([&] { return !window->AddPending(); }));
  EXPECT_EQ(messages, QStringList{QString::fromUtf8("Невозможно подключиться к сайту форума!")});
  EXPECT_EQ(Line(), QString::fromUtf8("Пост 9 не добавлен: сайт ответил 500"));
  window->BitBtn3Click();  // the next command
  EXPECT_EQ(Line(), broken);

  checker.SetStatus(200, FakeChecker::kCount);
  ASSERT_TRUE(ServeUntil([&] { return Line() == kSaved; }));
  SaveConfirmation()->setInterval(1);
  ASSERT_TRUE(ServeUntil([&] { return Line().isEmpty(); }));
  EXPECT_EQ(Hint(), kTrayHint);
}

TEST(NewRepliesHint, TheNounTakesTheCaseTheNumberAsksFor) {
  const struct {
    int topics;
    const char* hint;
  } cases[] = {
      {1, "нитеглаз: новые ответы в 1 теме"},        {2, "нитеглаз: новые ответы в 2 темах"},
      {4, "нитеглаз: новые ответы в 4 темах"},       {5, "нитеглаз: новые ответы в 5 темах"},
      {11, "нитеглаз: новые ответы в 11 темах"},     {12, "нитеглаз: новые ответы в 12 темах"},
      {21, "нитеглаз: новые ответы в 21 теме"},      {25, "нитеглаз: новые ответы в 25 темах"},
      {101, "нитеглаз: новые ответы в 101 теме"},    {111, "нитеглаз: новые ответы в 111 темах"},
      {1011, "нитеглаз: новые ответы в 1011 темах"}, {1021, "нитеглаз: новые ответы в 1021 теме"},
  };
  for (const auto& c : cases) EXPECT_EQ(NewRepliesHint(c.topics), QString::fromUtf8(c.hint));
}

namespace {

// The main window with its notice window, on a checker whose counts the test
// grows; topic 1 is row 0, topic 2 row 1 until a row is deleted.
class UnreadReplies : public CheckerLink {
 protected:
  void SetUp() override {
    CheckerLink::SetUp();
    SetBrowserLauncherForTest([this](const std::string& address) { opened.push_back(address); });
    HintWnd = new THintWnd();
    // Each notice stays up until clicked, however slow the machine.
    HintWnd->Timer1->setInterval(3600000);
    Open(checker.CheckerUrl());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  void TearDown() override {
    CheckerLink::TearDown();  // the listener ends first: it may still show a notice
    delete HintWnd;
    HintWnd = nullptr;
    SetBrowserLauncherForTest(nullptr);
  }

  const QTreeView& Table() const { return *ui().ListView1; }
  int RowOfTopic(int32_t post_id) const {
    for (int row = 0; row < RowCount(Table()); ++row) {
      if (RecordAt(Table(), row)->post_id == post_id) return row;
    }
    return -1;
  }
  // The checker's count for the topic grows; true once its row shows it.
  bool Grow(int32_t post_id, const std::string& count) {
    checker.SetCount(post_id, count);
    const QString shown =
        count == "0" ? QString::fromUtf8("<удалено>") : QString::fromStdString(count);
    return ServeUntil(
        [&] { return CellText(Table(), RowOfTopic(post_id), kRepliesColumn) == shown; });
  }
  // Whether the topic's row is drawn in bold, all of it.
  bool Bold(int32_t post_id) const {
    const int row = RowOfTopic(post_id);
    const bool bold = IsBold(Table(), row, kRepliesColumn);
    for (int column = 0; column < kPostColumns; ++column) {
      EXPECT_EQ(IsBold(Table(), row, column), bold) << "topic " << post_id << " column " << column;
    }
    return bold;
  }
  // Hint and caption for `unread` topics with unread replies.
  void ExpectUnread(int unread) const {
    EXPECT_EQ(Hint(), unread ? NewRepliesHint(unread) : kTrayHint);
    EXPECT_EQ(window->windowTitle(), unread ? QString::fromUtf8("нитеглаз (%1)").arg(unread)
                                            : QString::fromUtf8("нитеглаз"));
  }
  std::string TopicUrlOf(int32_t post_id) const {
    return TopicUrl(*RecordAt(Table(), RowOfTopic(post_id)), window->SSetupInfo);
  }
  void ClickNotice() {
    ASSERT_TRUE(HintWnd->isVisible());
    QTest::mouseClick(HintWnd, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_FALSE(HintWnd->isVisible());
  }

  std::vector<std::string> opened;
};

}  // namespace

TEST_F(UnreadReplies, AGrownCountIsBoldUntilItsRowIsDoubleClicked) {
  ExpectUnread(0);
  EXPECT_FALSE(Bold(1));
  ASSERT_TRUE(Grow(1, "6"));
  EXPECT_TRUE(Bold(1));
  EXPECT_FALSE(Bold(2));
  ExpectUnread(1);
  ASSERT_TRUE(Grow(2, "9"));
  EXPECT_TRUE(Bold(1));
  EXPECT_TRUE(Bold(2));
  ExpectUnread(2);

  QTreeView& view = *ui().ListView1;
  const QRect cell = view.visualRect(view.model()->index(RowOfTopic(1), kTitleColumn));
  // What the user's double click gives: a click, then the second press.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(opened, std::vector<std::string>{TopicUrlOf(1)});
  EXPECT_FALSE(Bold(1));
  EXPECT_TRUE(Bold(2));
  ExpectUnread(1);

  // Later passes that find the same count leave it read; a new reply does not.
  const size_t asked = checker.Targets().size();
  ASSERT_TRUE(ServeUntil([&] { return checker.Targets().size() >= asked + 4; }));
  EXPECT_FALSE(Bold(1));
  ASSERT_TRUE(Grow(1, "7"));
  EXPECT_TRUE(Bold(1));
  ExpectUnread(2);
  EXPECT_TRUE(messages.isEmpty());
}

// The notice of topic 1 was replaced by topic 2's before anyone clicked.
TEST_F(UnreadReplies, ANoticeClickMarksOnlyItsOwnTopicOpened) {
  ASSERT_TRUE(Grow(1, "6"));
  ASSERT_TRUE(Grow(2, "9"));
  ClickNotice();
  EXPECT_EQ(opened, std::vector<std::string>{TopicUrlOf(2)});
  EXPECT_FALSE(Bold(2));
  EXPECT_TRUE(Bold(1)) << "its notice was replaced, never clicked";
  ExpectUnread(1);
}

TEST_F(UnreadReplies, AGoneTopicIsNotUnreadButOneBackFromGoneIs) {
  ASSERT_TRUE(Grow(1, "0"));
  EXPECT_FALSE(Bold(1));
  ExpectUnread(0);
  ASSERT_TRUE(Grow(1, "3"));  // fewer than before it went, more than gone
  EXPECT_TRUE(Bold(1));
  ExpectUnread(1);
  // What was unread went with the topic.
  ASSERT_TRUE(Grow(1, "0"));
  EXPECT_FALSE(Bold(1));
  ExpectUnread(0);
}

// Topic 1's notice is up when its row goes; the row in its place is topic 2's.
TEST_F(UnreadReplies, ADeletedUnreadTopicLeavesTheCountAndItsNoticeTouchesNoOtherRow) {
  ASSERT_TRUE(Grow(2, "9"));
  ASSERT_TRUE(Grow(1, "6"));
  ExpectUnread(2);
  SelectRow(*ui().ListView1, RowOfTopic(1));
  window->BitBtn2Click();
  ASSERT_EQ(RowCount(Table()), 1);
  ExpectUnread(1);
  ASSERT_EQ(RowOfTopic(2), 0);
  EXPECT_TRUE(Bold(2));

  ClickNotice();
  ASSERT_EQ(opened.size(), 1u) << "the notice still opens its own address";
  EXPECT_NE(opened[0].find("t=1&"), std::string::npos) << opened[0];
  EXPECT_TRUE(Bold(2));
  ExpectUnread(1);
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(UnreadReplies, TheHintShowsNewRepliesAndABrokenLinkALineEach) {
  ASSERT_TRUE(Grow(1, "6"));
  checker.SetStatus(500);
  ASSERT_TRUE(ServeUntil([&] { return Hint().contains(QString::fromUtf8("нет связи")); }));
  EXPECT_EQ(Hint(), QString::fromUtf8("нитеглаз: новые ответы в 1 теме\n"
                                      "нитеглаз: нет связи с сайтом форума с 2026-12-22 10:15:00\n"
                                      "сайт ответил 500"));
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("нитеглаз (1)"));
}
