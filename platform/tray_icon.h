#pragma once

#include <QEvent>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <chrono>
#include <optional>

class QMenu;
class QTimer;
class QWidget;

namespace platform {

class TrayHostWatcher;

// What a mouse action on the tray icon sets off: the mouse-up event with its
// button (if any), then the popup menu at the cursor (if asked for). `swallow`
// keeps the toolkit from acting on the event itself.
struct TrayMouseAction {
  std::optional<Qt::MouseButton> mouse_up;
  bool popup_menu = false;
  bool swallow = false;

  bool operator==(const TrayMouseAction&) const = default;
};

// An XEmbed tray hands the icon the mouse itself: a press or release of `button`.
// The event comes on release, as from any control; the menu follows the right
// button's release, not its press as the toolkit would have it.
TrayMouseAction XEmbedMouseAction(QEvent::Type type, Qt::MouseButton button);
// A StatusNotifierItem host sends activations after the click instead of buttons.
TrayMouseAction ActivationAction(QSystemTrayIcon::ActivationReason reason);

// A tray icon component: a hint, a popup menu, a list of pictures that it
// animates through at an interval from a set picture, and a mouse-up event with
// the button. While it is in a tray, minimising the window it is given hides
// that window instead (the icon is the way back).
//
// The toolkit chooses between a StatusNotifierItem and an XEmbed icon once, when
// the first icon is made: Show waits for a tray to choose from if none is there.
class TTrayIcon : public QObject {
  Q_OBJECT
 public:
  explicit TTrayIcon(QObject* parent = nullptr);
  ~TTrayIcon() override;

  void SetHint(const QString& hint);
  QString Hint() const { return hint_; }
  // Popped up at the cursor on the right button's release, after the mouse-up
  // event; also exported over D-Bus for hosts that draw menus themselves.
  void SetPopupMenu(QMenu* menu);
  void SetIcons(const QList<QIcon>& pictures);
  // The picture shown now; the animation goes on from it.
  void SetIconIndex(int index);
  int IconIndex() const { return index_; }
  void SetAnimateInterval(std::chrono::milliseconds interval);
  void SetAnimate(bool animate);
  // From now on a minimised `window` is hidden while the icon is in a tray.
  void HideOnMinimize(QWidget* window);

  // Shows the icon now, or as soon as a tray appears.
  void Show();
  // True once the icon has been made for a tray.
  bool InTray() const { return icon_ != nullptr; }

 signals:
  // Connect directly: the menu pops up when the handler has returned.
  void mouseUp(Qt::MouseButton button);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void MakeIcon();
  void Step();
  void Act(const TrayMouseAction& action);

  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  QList<QIcon> pictures_;
  QString hint_;
  int index_ = 0;
  QTimer* animation_ = nullptr;
  TrayHostWatcher* host_watcher_ = nullptr;  // until a tray is there
  QPointer<QWidget> minimizing_window_;
  bool xembed_ = false;  // the tray talks XEmbed: mouse events come to us
};

}  // namespace platform
