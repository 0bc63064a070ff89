#pragma once

#include <QList>
#include <QWidget>
#include <memory>

#include "core/forum_data.h"

class CListenerThread;
class HttpClient;
class QGroupBox;
class QMenu;
class QAction;
class QPushButton;
class QSplitter;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TValueListEditor;
namespace platform {
class StopSignal;
class TrayHostWatcher;
}  // namespace platform

// Set by the tray menu's "Выход" only; decides whether closing the main window
// ends the program or only hides the window.
extern bool exit_requested;

// The main window: the table of watched posts, the parameter grid, the commands
// and the tray icon. It owns the watched posts and the parameters in force.
class TmainWnd : public QWidget, public TForumData {
  Q_OBJECT
 public:
  explicit TmainWnd(QWidget* parent = nullptr);
  ~TmainWnd() override;

  // Set when start-up could neither read nor write the parameters: the program
  // ends as soon as its message loop would start.
  bool terminate_requested() const { return terminate_requested_; }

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

  // Form components.
  QSystemTrayIcon* TrayIcon2 = nullptr;
  QList<QIcon> ImageList1;
  QMenu* PopupMenu1 = nullptr;
  QAction* N1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  TValueListEditor* ValueListEditor1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QPushButton* BitBtn3 = nullptr;
  std::unique_ptr<HttpClient> Http;

  std::unique_ptr<CListenerThread> listener_thread;
  std::shared_ptr<platform::StopSignal> stop_signal;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateComponents();
  void CreateTray();
  void StyleControls();
  void CreateColumns();
  void FillGridDefaults();
  void MakeTrayIcon();
  void AnimateTray();
  void StopListener();
  static SPostInfo* RecordOf(QTreeWidgetItem* item);
  // The row of a record, linked both ways, not yet in the table.
  QTreeWidgetItem* MakePostRow(SPostInfo* record);

  QTimer* tray_animation_ = nullptr;
  platform::TrayHostWatcher* tray_host_watcher_ = nullptr;  // until a tray is there
  int tray_frame_ = 7;
  bool terminate_requested_ = false;
  bool closing_ = false;
  bool xembed_tray_ = false;  // the tray talks XEmbed: mouse events come to us
};

extern TmainWnd* mainWnd;
