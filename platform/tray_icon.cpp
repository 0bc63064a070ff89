// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QIconEngine>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/tray_host.h"
#include "platform/xembed_frames.h"

// Qt's D-Bus module hands every method call that reaches an object of the
// process to these hooks first, in the main thread. Exported by the library,
// though not in its headers.
void qDBusAddSpyHook(void (*hook)(const QDBusMessage&));

namespace platform {
namespace {

// The toolkit's own window for an XEmbed tray icon; the class is private to it.
bool IsXEmbedIconWindow(const QObject* object) {
  return object->isWidgetType() &&
         qstrcmp(object->metaObject()->className(), "QSystemTrayIconSys") == 0;
}

QWidget* FindXEmbedIconWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (IsXEmbedIconWindow(widget)) return widget;
  }
  return nullptr;
}

// Hosts draw 16 to 22 pixels, and the toolkit sends a host at least one picture
// larger than 22: each frame goes out at these sizes only, not at every size the
// pictures are drawn at.
constexpr int kHostSizes[] = {16, 22, 32};

// A host that draws the exported menu may tell of one opening twice (the
// dbusmenu "opened" event and AboutToShow): the second, so soon, is the same.
constexpr qint64 kSameOpeningMs = 500;

// The icons that may have an exported menu.
std::vector<TTrayIcon*>& LiveIcons() {
  static std::vector<TTrayIcon*> icons;
  return icons;
}

// A dbusmenu "opened" event for the top of the menu. Hosts built on libdbusmenu
// say so, and nothing else, when they show the menu; the toolkit ignores it.
bool IsTopMenuOpened(const QDBusMessage& call) {
  if (call.type() != QDBusMessage::MethodCallMessage ||
      call.interface() != QLatin1String("com.canonical.dbusmenu") ||
      call.member() != QLatin1String("Event")) {
    return false;
  }
  const QList<QVariant> args = call.arguments();
  return args.size() >= 2 && args[0].toInt() == 0 && args[1].toString() == QLatin1String("opened");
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

// The pictures and the one shown now, with the host sizes of each picture made
// on first use.
struct TTrayIcon::Frames {
  QList<QIcon> pictures;
  int index = 0;
  QList<QSize> host_sizes = HostSizes();
  std::vector<std::vector<QPixmap>> at_host_size;  // [picture][host size]

  const QIcon& Current() const {
    static const QIcon none;
    return index >= 0 && index < pictures.size() ? pictures[index] : none;
  }
  void SetPictures(const QList<QIcon>& list) {
    pictures = list;
    at_host_size.assign(static_cast<size_t>(list.size()), {});
  }
  QPixmap AtHostSize(const QSize& size) {
    const qsizetype which = host_sizes.indexOf(size);
    if (which < 0 || index < 0 || index >= pictures.size()) return QPixmap();
    std::vector<QPixmap>& made = at_host_size[static_cast<size_t>(index)];
    if (made.empty()) {
      for (const QSize& s : std::as_const(host_sizes))
        made.push_back(pictures[index].pixmap(s, 1.0));
    }
    return made[static_cast<size_t>(which)];
  }
};

// What the tray is given as its icon: always the picture shown now, so that the
// toolkit's own repaints and a host's reads see the frame the animation is at.
class TTrayIcon::FrameEngine : public QIconEngine {
 public:
  explicit FrameEngine(std::shared_ptr<Frames> frames) : frames_(std::move(frames)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    frames_->Current().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return frames_->Current().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    if (mode == QIcon::Normal && state == QIcon::Off) {
      QPixmap made = frames_->AtHostSize(size);
      if (!made.isNull()) return made;
    }
    return frames_->Current().pixmap(size, 1.0, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return frames_->host_sizes; }
  bool isNull() override { return frames_->Current().isNull(); }
  QString key() const override { return QStringLiteral("TTrayIcon"); }
  QIconEngine* clone() const override { return new FrameEngine(frames_); }

 private:
  std::shared_ptr<Frames> frames_;
};

QList<QSize> TTrayIcon::HostSizes() {
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  QList<QSize> sizes;
  for (const int size : kHostSizes) {
    const int pixels = qRound(size * ratio);
    sizes.push_back(QSize(pixels, pixels));
  }
  return sizes;
}

TTrayIcon::TTrayIcon(QObject* parent)
    : QObject(parent), frames_(std::make_shared<Frames>()), shown_(new FrameEngine(frames_)) {
  animation_ = new QTimer(this);
  connect(animation_, &QTimer::timeout, this, [this] { Step(); });
  static const bool watching = [] {
    qDBusAddSpyHook(&TTrayIcon::WatchMenuCalls);
    return true;
  }();
  (void)watching;
  LiveIcons().push_back(this);
}

TTrayIcon::~TTrayIcon() {
  std::vector<TTrayIcon*>& icons = LiveIcons();
  icons.erase(std::remove(icons.begin(), icons.end(), this), icons.end());
}

QString TrayToolTip(const QString& hint, bool xembed) {
  return xembed ? Qt::convertFromPlainText(hint, Qt::WhiteSpacePre) : hint;
}

void TTrayIcon::SetHint(const QString& hint) {
  hint_ = hint;
  if (icon_) icon_->setToolTip(TrayToolTip(hint_, xembed_window_ != nullptr));
}

void TTrayIcon::SetPopupMenu(QMenu* menu) {
  if (menu_) {
    disconnect(menu_, &QMenu::aboutToShow, this, nullptr);
    disconnect(menu_, &QMenu::aboutToHide, this, nullptr);
  }
  menu_ = menu;
  if (menu_) {
    connect(menu_, &QMenu::aboutToShow, this, &TTrayIcon::MenuAboutToShow);
    connect(menu_, &QMenu::aboutToHide, this, [this] { host_opened_.invalidate(); });
  }
  if (icon_) icon_->setContextMenu(menu_);
}

void TTrayIcon::SetIcons(const QList<QIcon>& pictures) {
  frames_->SetPictures(pictures);
  blit_.reset();
  blit_refused_for_ = 0;
  ShowFrame();
}

void TTrayIcon::SetIconIndex(int index) {
  frames_->index = index;
  ShowFrame();
}

int TTrayIcon::IconIndex() const {
  return frames_->index;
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
  // The program may start before the desktop's tray. Watched for before it is
  // looked for, so that a tray coming up in between is not missed.
  host_watcher_ = new TrayHostWatcher(this);
  connect(host_watcher_, &TrayHostWatcher::appeared, this, &TTrayIcon::TrayAppeared);
  if (TrayHostPresent()) TrayAppeared();
}

void TTrayIcon::TrayAppeared() {
  if (!icon_) MakeIcon();
  if (host_watcher_) {
    host_watcher_->deleteLater();
    host_watcher_ = nullptr;
  }
}

void TTrayIcon::MakeIcon() {
  icon_ = new QSystemTrayIcon(this);
  icon_->setToolTip(hint_);
  icon_->setIcon(shown_);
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
  // Made by show() when the icon goes into an XEmbed tray. Such a tray reports
  // the press, not the release: its releases are caught in eventFilter.
  xembed_window_ = FindXEmbedIconWindow();
  if (xembed_window_) {
    xembed_window_->installEventFilter(this);
    icon_->setToolTip(TrayToolTip(hint_, true));
  }
}

void TTrayIcon::Step() {
  if (frames_->pictures.isEmpty()) return;
  frames_->index = (frames_->index + 1) % static_cast<int>(frames_->pictures.size());
  ShowFrame();
}

void TTrayIcon::ShowFrame() {
  if (!icon_) return;
  if (!xembed_window_) {
    // A StatusNotifierItem host learns of the new picture and reads it.
    icon_->setIcon(shown_);
    return;
  }
  if (BlitReady()) {
    blit_->Show(static_cast<size_t>(frames_->index));
  } else {
    xembed_window_->update();  // the toolkit paints the frame the engine is at
  }
}

bool TTrayIcon::BlitReady() {
  QWidget* window = xembed_window_;
  if (!window->isVisible() || frames_->pictures.isEmpty()) return false;
  // The toolkit makes a new window when the icon goes into a tray anew.
  const auto id = static_cast<uint32_t>(window->internalWinId());
  if (blit_ && blit_->window() == id) return true;
  blit_.reset();
  if (!id || id == blit_refused_for_) return false;
  const XEmbedFrames::Geometry geometry = XEmbedFrames::WindowGeometry(id);
  if (geometry.width <= 0 || geometry.height <= 0) return false;
  // Painted as the toolkit paints the icon into the window: the whole window,
  // in its device pixels.
  const qreal ratio = window->devicePixelRatioF();
  const QSize pixels(geometry.width, geometry.height);
  const QRect area(QPoint(0, 0), (QSizeF(pixels) / ratio).toSize());
  std::vector<QImage> images;
  for (const QIcon& picture : std::as_const(frames_->pictures)) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    picture.paint(&painter, area);
    painter.end();
    images.push_back(std::move(image));
  }
  blit_ = XEmbedFrames::Make(id, geometry, images);
  if (!blit_) blit_refused_for_ = id;
  return blit_ != nullptr;
}

void TTrayIcon::Act(const TrayMouseAction& action) {
  if (action.mouse_up) emit mouseUp(*action.mouse_up);
  if (action.popup_menu && menu_) {
    popping_up_ = true;
    menu_->popup(QCursor::pos());
    popping_up_ = false;
  }
}

void TTrayIcon::WatchMenuCalls(const QDBusMessage& call) {
  // Our own calls to our own objects come in their caller's thread.
  if (!qApp || QThread::currentThread() != qApp->thread() || !IsTopMenuOpened(call)) return;
  for (TTrayIcon* icon : LiveIcons()) {
    if (icon->icon_ && icon->menu_ && !icon->xembed_window_) icon->MenuAboutToShow();
  }
}

void TTrayIcon::MenuAboutToShow() {
  // Our own popup comes after the mouse-up event already.
  if (popping_up_) return;
  // Otherwise a host opens the exported menu, drawn by itself.
  if (host_opened_.isValid() && host_opened_.elapsed() < kSameOpeningMs) return;
  host_opened_.start();
  emit mouseUp(Qt::RightButton);
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == xembed_window_) {
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
      xembed_ = true;
      const TrayMouseAction action =
          XEmbedMouseAction(type, static_cast<QMouseEvent*>(event)->button());
      Act(action);
      return action.swallow;
    }
    // The tray gave the icon another size: the frames are made again for it.
    if (type == QEvent::Resize) blit_.reset();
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
