// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QMouseEvent;
class QPlainTextEdit;
class QTimer;

// One tick of the notice's slide: the running position moves 10 pixels up; the
// window follows it while it is still below the resting line (its height plus
// 40 pixels above the screen's bottom edge) and is hidden once the position is
// 5000 pixels more than its height above that edge, which makes it the clock of
// the display time. `screen_bottom` is the screen's top plus its height.
// Signed arithmetic throughout.
struct SlideStep {
  int32_t slide_top;
  bool move;    // set the window's top to slide_top
  bool expire;  // stop the timer and hide the window
};
SlideStep SlideTick(int32_t slide_top, int32_t screen_bottom, int32_t window_height);

// A notice's message (cp1251) as it is shown: Unicode, its line breaks as "\n".
QString NoticeText(const std::string& message);

// The notice window that slides up in the bottom-right corner of the screen.
class THintWnd : public QWidget {
  Q_OBJECT
 public:
  explicit THintWnd(QWidget* parent = nullptr);
  ~THintWnd() override;

  // Shows a notice: `message` is cp1251 text shown as plain text; a left click
  // opens `address` (cp1251) when `clickable`, then runs `opened`, the caller's
  // word for what that click means. A notice that is replaced, dismissed or runs
  // out drops its `opened` unrun. While a menu of the program is open the
  // notice waits for it to close. Main thread only.
  void ShowNotice(std::string address, const std::string& message, bool clickable,
                  std::function<void()> opened = {});
  // Takes the notice away, the one waiting too, opening nothing.
  void HideNotice();

  // Every 20 ms while Timer1 runs.
  void Timer1Timer();
  // The release of a mouse button over the window or Memo1.
  void Memo1MouseUp(Qt::MouseButton button);

  QPlainTextEdit* Memo1 = nullptr;
  QTimer* Timer1 = nullptr;
  int32_t slide_top = 0;
  std::string target_url;
  bool clickable = false;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Waiting {
    std::string address;
    std::string message;
    bool clickable;
    std::function<void()> opened;
  };

  // Shows what waits once `popup` has closed.
  void WaitFor(QWidget* popup);
  void ShowWaiting();
  // Puts the notice's top left corner at `top_left` and shows the window over
  // the part of the notice on its own screen where the rest would show on
  // another; hides it while no part is on its screen.
  void PlaceOnItsScreen(QPoint top_left);
  int ShownHeight(QPoint top_left) const;

  std::function<void()> opened_;
  std::optional<Waiting> waiting_;
  QPointer<QWidget> waited_popup_;
};

extern THintWnd* HintWnd;
