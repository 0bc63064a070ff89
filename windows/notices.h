// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace platform {
class DesktopNotifications;
}

// What a notification server shows of a notice's message: its first sentence,
// which names the topic, as the summary and the rest as the body. The sentence
// ends at the first ". " after the last quotation mark (where the title ends,
// whatever the title holds); a message without one is all summary.
struct NotificationTexts {
  QString summary;
  QString body;

  bool operator==(const NotificationTexts&) const = default;
};
NotificationTexts SplitNoticeMessage(const QString& message);

// Where the program's notices go. Natively on Wayland a window can neither place
// itself nor keep out of the focus, so a notice goes to the desktop's
// notification service there, its default action standing for the left click;
// everywhere else, and whenever no service takes it, to the notice window HintWnd.
// Main thread only.
class Notices : public QObject {
  Q_OBJECT
 public:
  explicit Notices(QObject* parent = nullptr);
  ~Notices() override;

  // As THintWnd::ShowNotice: `address` and `message` in cp1251; `opened` runs
  // after the address is opened, only for a clickable notice and only when the
  // user opens this one.
  void Show(const std::string& address, const std::string& message, bool clickable,
            std::function<void()> opened);

 private:
  platform::DesktopNotifications* desktop_ = nullptr;  // natively on Wayland only
};
