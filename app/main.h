// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/forum_data.h"
#include "platform/datetime.h"

class AddCommand;
class HttpClient;
class PostTable;
class ProgramRun;
class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QShortcut;
class QSplitter;
class QTimer;
class QTreeView;
class TValueListEditor;
namespace platform {
class TTrayIcon;
}  // namespace platform

// The tray hint's line for `topics` topics with unread replies (more than 0),
// the number's noun in the case Russian gives it.
QString NewRepliesHint(int topics);

// Set by the tray menu's "Выход" only; decides whether closing the main window
// ends the program or only hides the window.
extern bool exit_requested;

// The main window: the table of watched posts, the parameter grid, the commands
// and the tray icon. It owns the watched posts and the parameters in force; the
// listener that polls them and the end of the run are the application
// object's, reached through `run`. Its controls carry their names as object
// names, by which tests find them.
class TmainWnd : public QWidget, public ForumData {
  Q_OBJECT
 public:
  explicit TmainWnd(ProgramRun& run, QWidget* parent = nullptr);
  ~TmainWnd() override;

  // Set when start-up could neither read nor write the parameters: the program
  // ends as soon as its message loop would start.
  bool terminate_requested() const { return terminate_requested_; }

  // The start-up handler, run by the application object once the window is
  // made: the controls styled, the columns, the settings and the posts loaded,
  // then the run's listener started.
  void FormCreate();
  // A close request: granted only after "Выход", which then stops the listener.
  void FormCloseQuery(bool& CanClose);
  // The granted close: the list saved and freed, the message loop ended.
  void FormClose();
  void FormDestroy();

  void AddPostRow(SPostInfo* record);
  // BitBtn1Click — "Новый пост...": the add command.
  void BitBtn1Click();
  // BitBtn2Click — "Удалить пост": the selected row's post is no longer watched.
  void BitBtn2Click();
  // BitBtn3Click — "Сохранить настройки": the grid's values in force and saved.
  void BitBtn3Click();
  // ListView1DblClick — a double click on a row: its topic page in the browser.
  void ListView1DblClick();
  // TrayIcon2MouseUp — any button released over the tray icon: the window comes back.
  void TrayIcon2MouseUp(Qt::MouseButton button);
  // N1Click — "Выход" in the tray menu: the exit.
  void N1Click();

  // Brings the window up, as a click on the tray icon does.
  void RestoreFromTray();

  // True from the dialog's Ok until the add command has ended. Its checker
  // queries run in the background meanwhile, and the window takes no other
  // command; tests serve the event loop until it is false again.
  bool AddPending() const;
  // The tray's hint for the program's present state.
  QString TrayHint() const;

  // What the run tells the window, and asks of it at the end.
  // The listener's news: the checker unreachable since `since`, or reached again.
  void CheckerUnreachable(std::optional<platform::DateTime> since);
  // The listener's last pass: `failed` of `asked` questions not answered, the
  // first for `first_reason` (UTF-8).
  void CheckerFailures(size_t failed, size_t asked, const std::string& first_reason);
  // The end has begun: no command is taken any more, and an add that waits is dropped.
  void EndCommands();
  // The rows, then the records they show: the list is empty. Under data_lock.
  void FreePosts();

  // The add command's HTTP client; tests give it short time limits.
  std::unique_ptr<HttpClient> Http;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateComponents();
  void CreateTable();
  void CreateLowerPanel();
  void CreateTray();
  void StyleControls();
  void CreateColumns();
  void FillGridDefaults();
  // Shows TrayHint() in the tray, once there is an icon.
  void UpdateTrayHint();
  // The caption carries the number of topics with unread replies.
  void UpdateCaption();
  void UpdateStatusLine();
  // What the status line shows now, the most urgent first; empty for nothing.
  QString StatusText() const;
  // The lines the tray's hint and the status line give the checker's reach.
  QStringList CheckerReachLines() const;
  // The main window's place at start: on the primary screen, fit into its area.
  void PlaceOnScreen();
  // The save button says whether a press has something to save.
  void UpdateSaveButton();
  // The add command's wait: the commands off, and "Отменить" in the place of
  // "Новый пост...", then all as before.
  void AddStarted();
  void AddEnded();
  // "Отменить" or Esc while the add command waits: the wait ends, nothing added.
  void CancelAdd();
  // A user's command begins: the last add's refusal has been read.
  void CommandBegins();
  // The add command's new record: its row, the list, the file.
  void AddAnswered(std::unique_ptr<SPostInfo> record);
  // Runs the save that follows the user's own change (an add, a delete, the
  // settings) and says so when it fails; true if it was saved.
  bool SaveUserChange(const std::function<int()>& save);
  // The record of the selected row, or null.
  SPostInfo* SelectedRecord(int* row = nullptr) const;

  // Form components.
  platform::TTrayIcon* TrayIcon2 = nullptr;
  QList<QIcon> ImageList1;
  QMenu* PopupMenu1 = nullptr;
  QAction* N1 = nullptr;
  QTreeView* ListView1 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  TValueListEditor* ValueListEditor1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QPushButton* BitBtn3 = nullptr;
  // Stands in for the disabled BitBtn1 while the add command waits.
  QPushButton* CancelButton = nullptr;
  // The status line: one message at a time, the most urgent first (StatusText).
  QLabel* Label1 = nullptr;

  ProgramRun& run_;
  PostTable* table_ = nullptr;  // ListView1's rows
  std::unique_ptr<AddCommand> add_;
  // The focus before the add command disabled the buttons, and where that moved it.
  QPointer<QWidget> add_focus_, add_moved_focus_;
  QShortcut* cancel_key_ = nullptr;  // Esc, while the add command waits
  QString add_refusal_;              // why the last add failed, until the next command
  std::optional<platform::DateTime> unreachable_since_;
  // The listener's last pass with failures: how many of how many, why the first.
  size_t failed_ = 0, asked_ = 0;
  QString failure_reason_;
  int box_height_ = 0;                   // the lower panel's height at the form's size
  bool frame_fitted_ = false;            // refit once the window manager's frame was known
  QTimer* frame_watch_ = nullptr;        // looks for that frame meanwhile
  QTimer* save_confirmation_ = nullptr;  // runs while "saved" is shown
  bool setup_unwritten_ = false;         // the settings in force did not reach setup.dat
  bool terminate_requested_ = false;
  bool closing_ = false;
};

// The main window, made and owned by the application object.
extern TmainWnd* mainWnd;
