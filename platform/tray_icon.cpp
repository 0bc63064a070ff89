#include "platform/tray_icon.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include "platform/tray_host.h"

namespace platform {
namespace {

// The toolkit's own window for an XEmbed tray icon; the class is private to it.
bool IsXEmbedIconWindow(const QObject* object) {
  return object->isWidgetType() &&
         qstrcmp(object->metaObject()->className(), "QSystemTrayIconSys") == 0;
}

}  // namespace

TrayMouseAction XEmbedMouseAction(QEvent::Type type, Qt::MouseButton button) {
  if (type == QEvent::MouseButtonRelease) {
    return {button, button == Qt::RightButton, false};
  }
  // The toolkit would pop its context menu up on the press, before the handler.
  return {std::nullopt, false, type == QEvent::MouseButtonPress && button == Qt::RightButton};
}

TrayMouseAction ActivationAction(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Context:
      return {Qt::RightButton, true, false};
    case QSystemTrayIcon::MiddleClick:
      return {Qt::MiddleButton, false, false};
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
      return {Qt::LeftButton, false, false};
    default:
      return {};
  }
}

TTrayIcon::TTrayIcon(QObject* parent) : QObject(parent) {
  animation_ = new QTimer(this);
  connect(animation_, &QTimer::timeout, this, [this] { Step(); });
  // An XEmbed tray reports the press, not the release: its releases are caught
  // in eventFilter.
  qApp->installEventFilter(this);
}

TTrayIcon::~TTrayIcon() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void TTrayIcon::SetHint(const QString& hint) {
  hint_ = hint;
  if (icon_) icon_->setToolTip(hint_);
}

void TTrayIcon::SetPopupMenu(QMenu* menu) {
  menu_ = menu;
  if (icon_) icon_->setContextMenu(menu_);
}

void TTrayIcon::SetIcons(const QList<QIcon>& pictures) {
  pictures_ = pictures;
  SetIconIndex(index_);
}

void TTrayIcon::SetIconIndex(int index) {
  index_ = index;
  if (icon_) icon_->setIcon(pictures_.value(index_));
}

void TTrayIcon::SetAnimateInterval(std::chrono::milliseconds interval) {
  animation_->setInterval(interval);
}

void TTrayIcon::SetAnimate(bool animate) {
  if (animate) {
    animation_->start();
  } else {
    animation_->stop();
  }
}

void TTrayIcon::HideOnMinimize(QWidget* window) {
  if (minimizing_window_) minimizing_window_->removeEventFilter(this);
  minimizing_window_ = window;
  if (window) window->installEventFilter(this);
}

void TTrayIcon::Show() {
  if (icon_ || host_watcher_) return;
  if (TrayHostPresent()) {
    MakeIcon();
    return;
  }
  // The program may start before the desktop's tray.
  host_watcher_ = new TrayHostWatcher(this);
  connect(host_watcher_, &TrayHostWatcher::appeared, this, [this] {
    if (icon_) return;
    MakeIcon();
    host_watcher_->deleteLater();
    host_watcher_ = nullptr;
  });
}

void TTrayIcon::MakeIcon() {
  icon_ = new QSystemTrayIcon(this);
  icon_->setToolTip(hint_);
  icon_->setIcon(pictures_.value(index_));
  // Set as the icon's menu only so that it is exported over D-Bus (dbusmenu) for
  // hosts that draw the menu themselves; otherwise it is popped up by hand,
  // after the mouse-up event.
  icon_->setContextMenu(menu_);
  // On XEmbed the activations are ignored, as eventFilter sees the mouse itself.
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (!xembed_) Act(ActivationAction(reason));
          });
  icon_->show();
}

void TTrayIcon::Step() {
  if (pictures_.isEmpty()) return;
  SetIconIndex((index_ + 1) % static_cast<int>(pictures_.size()));
}

void TTrayIcon::Act(const TrayMouseAction& action) {
  if (action.mouse_up) emit mouseUp(*action.mouse_up);
  if (action.popup_menu && menu_) menu_->popup(QCursor::pos());
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
      IsXEmbedIconWindow(watched)) {
    xembed_ = true;
    const TrayMouseAction action =
        XEmbedMouseAction(type, static_cast<QMouseEvent*>(event)->button());
    Act(action);
    return action.swallow;
  }
  if (watched == minimizing_window_ && type == QEvent::WindowStateChange &&
      minimizing_window_->isMinimized() && icon_ && QSystemTrayIcon::isSystemTrayAvailable()) {
    QWidget* window = minimizing_window_;
    QTimer::singleShot(0, window, [window] {
      window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
      window->hide();
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace platform
