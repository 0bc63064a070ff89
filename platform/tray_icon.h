// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <chrono>
#include <memory>
#include <optional>

class QDBusMessage;
class QMenu;
class QTimer;
class QWidget;

namespace platform {

class TrayHostWatcher;
class XEmbedFrames;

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

// The hint as the tray's icon is given it. An XEmbed tray shows it in the
// toolkit's tooltip, which takes a text that looks like markup for rich text,
// and the hint holds the forum's titles: there it goes as rich text made from
// the plain one (lines kept, nothing wrapped). A StatusNotifierItem host gets
// the plain text.
QString TrayToolTip(const QString& hint, bool xembed);

// A tray icon component: a hint, a popup menu, a list of pictures that it
// animates through at an interval from a set picture, and a mouse-up event with
// the button. While it is in a tray, minimising the window it is given hides
// that window instead (the icon is the way back).
//
// The toolkit chooses between a StatusNotifierItem and an XEmbed icon once, when
// the first icon is made: Show waits for a tray to choose from if none is there.
//
// A frame of the animation costs next to nothing: in an XEmbed tray the frames
// wait in the X server at the size of the icon's window and each is one blit;
// a StatusNotifierItem host is told of the new picture and reads it from
// pixmaps made once, at the few sizes such hosts draw.
class TTrayIcon : public QObject {
  Q_OBJECT
 public:
  explicit TTrayIcon(QObject* parent = nullptr);
  ~TTrayIcon() override;

  void SetHint(const QString& hint);
  QString Hint() const { return hint_; }
  // Popped up at the cursor on the right button's release, after the mouse-up
  // event; also exported over D-Bus for hosts that draw menus themselves. Such
  // a host tells of no click, only of the menu's opening: that opening counts
  // as the right button's release (its mouse-up event).
  void SetPopupMenu(QMenu* menu);
  void SetIcons(const QList<QIcon>& pictures);
  // The picture shown now; the animation goes on from it.
  void SetIconIndex(int index);
  int IconIndex() const;
  void SetAnimateInterval(std::chrono::milliseconds interval);
  void SetAnimate(bool animate);
  // From now on a minimised `window` is hidden while the icon is in a tray.
  void HideOnMinimize(QWidget* window);

  // Shows the icon now, or as soon as a tray appears.
  void Show();
  // True once the icon has been made for a tray.
  bool InTray() const { return icon_ != nullptr; }

  // The icon the tray is given: it always shows the picture at IconIndex.
  QIcon Icon() const { return shown_; }
  // The sizes, in pixels, at which a StatusNotifierItem host can read it.
  static QList<QSize> HostSizes();

 signals:
  // Connect directly: the menu pops up when the handler has returned.
  void mouseUp(Qt::MouseButton button);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class FrameEngine;
  struct Frames;

  void MakeIcon();
  // A tray is there: the icon is made once, the watch for a tray ends.
  void TrayAppeared();
  void Step();
  void ShowFrame();
  // True when the XEmbed icon's window holds the frames, prepared at its size.
  bool BlitReady();
  void Act(const TrayMouseAction& action);
  void MenuAboutToShow();
  // Sees the calls that reach the exported menu, for what the toolkit drops.
  static void WatchMenuCalls(const QDBusMessage& call);

  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  std::shared_ptr<Frames> frames_;  // shared with the icon's engine
  QIcon shown_;
  QString hint_;
  QPointer<QWidget> xembed_window_;  // the toolkit's window in an XEmbed tray
  std::unique_ptr<XEmbedFrames> blit_;
  uint32_t blit_refused_for_ = 0;  // the window that could not take the frames
  QTimer* animation_ = nullptr;
  TrayHostWatcher* host_watcher_ = nullptr;  // until a tray is there
  QPointer<QWidget> minimizing_window_;
  bool xembed_ = false;        // the tray talks XEmbed: mouse events come to us
  bool popping_up_ = false;    // the menu opens because we pop it up
  QElapsedTimer host_opened_;  // since a host last opened the exported menu
};

}  // namespace platform
