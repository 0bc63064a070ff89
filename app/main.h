// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/forum_data.h"
#include "platform/datetime.h"

class CListenerThread;
class HttpClient;
class QGroupBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QSplitter;
class QTimer;
class QTreeView;
class PostTable;
class TValueListEditor;
namespace platform {
class StopSignal;
class TTrayIcon;
}  // namespace platform

// The tray hint's line for `topics` topics with unread replies (more than 0),
// the number's noun in the case Russian gives it.
QString NewRepliesHint(int topics);

// Set by the tray menu's "Выход" only; decides whether closing the main window
// ends the program or only hides the window.
extern bool exit_requested;

// The main window: the table of watched posts, the parameter grid, the commands
// and the tray icon. It owns the watched posts and the parameters in force.
class TmainWnd : public QWidget, public ForumData {
  Q_OBJECT
 public:
  explicit TmainWnd(QWidget* parent = nullptr);
  ~TmainWnd() override;

  // Set when start-up could neither read nor write the parameters: the program
  // ends as soon as its message loop would start.
  bool terminate_requested() const { return terminate_requested_; }
  // Under data_lock: whether the list is saved and freed already.
  bool closed() const { return closed_; }

  void FormCreate();
  void FormCloseQuery(bool& CanClose);
  void FormClose();
  void FormDestroy();

  void AddPostRow(SPostInfo* record);
  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn3Click();
  void ListView1DblClick();
  void TrayIcon2MouseUp(Qt::MouseButton button);
  void N1Click();

  // Brings the window up, as a click on the tray icon does.
  void RestoreFromTray();

  // True from the dialog's Ok until the add command has ended. Its checker
  // queries run in the background meanwhile, and the window takes no other
  // command; tests serve the event loop until it is false again.
  bool AddPending() const { return add_ != nullptr; }
  // The tray's hint for the program's present state.
  QString TrayHint() const;

  // The end of a run whose close handlers did not run (the display connection
  // broke, or the message loop was ended from outside): the listener is
  // stopped, its last answers still stored, and the list saved and freed as at
  // "Выход". Main thread only; nothing after a close or on the path where
  // start-up could not keep the settings. False if the listener did not end
  // within `listener_limit`; the list is saved all the same, and the caller
  // must end the process at once, since the listener may still use it.
  bool FinishUnclosed(std::chrono::milliseconds listener_limit);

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
  // The status line: what the add command waits for, else since when the
  // checker cannot be reached, else for a moment that the settings were saved.
  QLabel* Label1 = nullptr;
  std::unique_ptr<HttpClient> Http;

  std::unique_ptr<CListenerThread> listener_thread;
  std::shared_ptr<platform::StopSignal> stop_signal;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateComponents();
  void CreateTray();
  void StyleControls();
  void CreateColumns();
  void FillGridDefaults();
  // Shows TrayHint() in the tray, once there is an icon.
  void UpdateTrayHint();
  // The caption carries the number of topics with unread replies.
  void UpdateCaption();
  void UpdateStatusLine();
  // The save button says whether a press has something to save.
  void UpdateSaveButton();
  // The listener's news: the checker unreachable since `since`, or reached again.
  void CheckerUnreachable(std::optional<platform::DateTime> since);
  struct PendingAdd;
  void AskChecker();
  void CheckerAnswered(unsigned serial, std::optional<std::string> answer);
  std::unique_ptr<SPostInfo> EndAdd();
  void AbandonAdd();
  // Stops the listener as the exit does; false if it has not ended within `limit`.
  bool StopListener(std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  // Runs the save that follows the user's own change (an add, a delete, the
  // settings) and says so when it fails; true if it was saved.
  bool SaveUserChange(const std::function<int()>& save);
  // The save at the end of the run, then the records freed.
  void SaveAndFreePosts();
  // The record of the selected row, or null.
  SPostInfo* SelectedRecord(int* row = nullptr) const;

  PostTable* table_ = nullptr;  // ListView1's rows
  std::unique_ptr<PendingAdd> add_;
  unsigned add_serial_ = 0;
  std::optional<platform::DateTime> unreachable_since_;
  QTimer* save_confirmation_ = nullptr;  // runs while "saved" is shown
  bool setup_unwritten_ = false;         // the settings in force did not reach setup.dat
  bool terminate_requested_ = false;
  bool closing_ = false;
  bool closed_ = false;  // FormClose has saved and freed the list
};

extern TmainWnd* mainWnd;
