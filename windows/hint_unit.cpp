// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/hint_unit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "platform/cp1251.h"
#include "platform/desktop.h"
#include "site/browser.h"
#include "windows/window_font.h"

THintWnd* HintWnd = nullptr;

namespace {

constexpr int kWidth = 260;
constexpr int kHeight = 148;
constexpr int kRightGap = 3;

// The whole primary screen, task bars included; read at each use, as the
// screen may change while the program runs.
QRect ScreenRect() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, kWidth, kHeight);
}

}  // namespace

SlideStep SlideTick(int32_t slide_top, int32_t screen_bottom, int32_t window_height) {
  SlideStep tick{};
  tick.slide_top = slide_top - 10;
  tick.move = screen_bottom - window_height - 40 < tick.slide_top;
  tick.expire = screen_bottom - window_height - 5000 >= tick.slide_top;
  return tick;
}

QString NoticeText(const std::string& message) {
  QString text = platform::FromCp1251(message);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

THintWnd::THintWnd(QWidget* parent)
    // A tooltip window is left alone by the window manager: it can sit below the
    // screen's edge to slide in, takes no focus and gets no taskbar entry.
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Fixed, also for compositors that float only windows of a fixed size.
  setFixedSize(kWidth, kHeight);
  setFont(SmallWindowFont());

  Memo1 = new QPlainTextEdit(this);
  Memo1->setGeometry(0, 0, kWidth, kHeight);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setReadOnly(true);
  Memo1->setFocusPolicy(Qt::NoFocus);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setContextMenuPolicy(Qt::NoContextMenu);
  Memo1->document()->setDocumentMargin(2);
  // The same colours in every state: the box is disabled, so that a click on
  // the text reaches the window, and must not look greyed.
  QPalette palette = Memo1->palette();
  const QColor pale_yellow(252, 255, 185);
  const QColor maroon(128, 0, 0);
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Base, pale_yellow);
    palette.setColor(group, QPalette::Window, pale_yellow);
    palette.setColor(group, QPalette::Text, maroon);
    palette.setColor(group, QPalette::WindowText, maroon);
  }
  Memo1->setPalette(palette);
  setPalette(palette);
  Memo1->setEnabled(false);

  Timer1 = new QTimer(this);
  Timer1->setInterval(20);
  connect(Timer1, &QTimer::timeout, this, &THintWnd::Timer1Timer);

  platform::SetSkipTaskbar(this);
}

THintWnd::~THintWnd() = default;

void THintWnd::ShowNotice(std::string address, const std::string& message, bool flag,
                          std::function<void()> opened) {
  // An open menu holds the pointer: a click on a notice over it would choose the
  // item under the notice. The notice waits, and the one it replaces goes now.
  if (QWidget* popup = QApplication::activePopupWidget()) {
    HideNotice();
    waiting_ = Waiting{std::move(address), message, flag, std::move(opened)};
    WaitFor(popup);
    return;
  }
  waiting_.reset();
  Timer1->start();
  const QRect screen = ScreenRect();
  // Showing raises a hidden window; one already up may have been covered since.
  if (isVisible()) raise();
  // Right edge 3 pixels inside the screen's; top edge just below the screen.
  // The primary screen need not start at 0, 0 on X11; its own corner counts.
  PlaceOnItsScreen(
      QPoint(screen.x() + screen.width() - width() - kRightGap, screen.y() + screen.height()));
  slide_top = y();
  target_url = std::move(address);
  // Plain text only: what the server sent is never read as markup.
  Memo1->setPlainText(NoticeText(message));
  clickable = flag;
  opened_ = std::move(opened);
}

void THintWnd::Timer1Timer() {
  const QRect screen = ScreenRect();
  // The notice's height, whatever part of it the window shows now.
  const SlideStep tick = SlideTick(slide_top, screen.y() + screen.height(), kHeight);
  slide_top = tick.slide_top;
  if (tick.move) PlaceOnItsScreen(QPoint(x(), slide_top));
  if (tick.expire) {
    Timer1->stop();
    hide();
    opened_ = nullptr;
  }
}

void THintWnd::Memo1MouseUp(Qt::MouseButton button) {
  Timer1->stop();
  hide();
  // Taken, so that a notice tells of its click once at most.
  std::function<void()> opened = std::move(opened_);
  opened_ = nullptr;
  if (button != Qt::LeftButton || !clickable) return;
  OpenInBrowser(target_url);
  if (opened) opened();
}

void THintWnd::HideNotice() {
  Timer1->stop();
  hide();
  opened_ = nullptr;
  waiting_.reset();
}

void THintWnd::WaitFor(QWidget* popup) {
  if (waited_popup_ == popup) return;
  if (waited_popup_) waited_popup_->removeEventFilter(this);
  waited_popup_ = popup;
  popup->installEventFilter(this);
  connect(popup, &QObject::destroyed, this,
          [this] { QTimer::singleShot(0, this, &THintWnd::ShowWaiting); });
}

void THintWnd::ShowWaiting() {
  if (waited_popup_ && waited_popup_->isVisible()) return;
  if (waited_popup_) {
    waited_popup_->removeEventFilter(this);
    disconnect(waited_popup_, &QObject::destroyed, this, nullptr);
  }
  waited_popup_ = nullptr;
  if (!waiting_) return;
  Waiting notice = std::move(*waiting_);
  waiting_.reset();
  // Through ShowNotice again: another menu (a submenu, the next one) may be open.
  ShowNotice(std::move(notice.address), notice.message, notice.clickable, std::move(notice.opened));
}

void THintWnd::PlaceOnItsScreen(QPoint top_left) {
  const int shown = ShownHeight(top_left);
  if (shown == 0) {
    // Hidden before it moves: moved first, it would flash on the other screen.
    hide();
    move(top_left);
    return;
  }
  // For the same reason, in the order that keeps the bottom edge above its
  // screen's at each step: a window that shrinks does so before it moves.
  if (shown < height()) {
    setFixedHeight(shown);
    move(top_left);
  } else {
    move(top_left);
    if (shown != height()) setFixedHeight(shown);
  }
  show();
}

int THintWnd::ShownHeight(QPoint top_left) const {
  // Natively on Wayland the compositor places the window, wherever we put it.
  if (platform::OnNativeWayland()) return kHeight;
  const QRect own = ScreenRect();
  const QRect notice(top_left, QSize(kWidth, kHeight));
  for (const QScreen* screen : QGuiApplication::screens()) {
    // The slide starts below the screen's bottom edge; where another screen is
    // there, the window keeps to the part above the edge. A shape would not do:
    // XWayland draws a window's whole rectangle.
    if (screen->geometry() != own && screen->geometry().intersects(notice)) {
      return std::clamp(own.y() + own.height() - notice.y(), 0, kHeight);
    }
  }
  return kHeight;
}

bool THintWnd::eventFilter(QObject* watched, QEvent* event) {
  // After the menu's own handling of the event that closed it.
  if (watched == waited_popup_ && event->type() == QEvent::Hide) {
    QTimer::singleShot(0, this, &THintWnd::ShowWaiting);
  }
  return QWidget::eventFilter(watched, event);
}

// Memo1 is disabled, so its mouse events go on to this window: one handler
// serves both.
void THintWnd::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  Memo1MouseUp(event->button());
}
