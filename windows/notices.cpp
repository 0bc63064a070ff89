// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/notices.h"

#include <QGuiApplication>
#include <utility>

#include "platform/desktop.h"
#include "platform/desktop_notifications.h"
#include "site/browser.h"
#include "windows/hint_unit.h"

// Routes each notice either to the desktop's notification service or to HintWnd, a choice fixed
// when Notices is constructed. For the service the cp1251 message is decoded and split into
// summary and body, while the window gets the message unsplit. Show also hands the window call to
// the service object, so both routes share one fallback.
NotificationTexts SplitNoticeMessage(const QString& message) {
  const qsizetype quote = message.lastIndexOf(QLatin1Char('"'));
  // Searching from the last quote skips a ". " inside the title: In "A. B" new. Click has that
  // quote at 8 and the match at 13, giving the summary In "A. B" new. and the body Click.
  const qsizetype end = message.indexOf(QStringLiteral(". "), quote < 0 ? 0 : quote);
  if (end < 0) return {message.trimmed(), QString()};
  return {message.left(end + 1).trimmed(), message.mid(end + 2).trimmed()};
}

Notices::Notices(QObject* parent) : QObject(parent) {
  if (platform::OnNativeWayland() && platform::DesktopNotifications::BusConnected()) {
    desktop_ = new platform::DesktopNotifications(this);
  }
}

Notices::~Notices() = default;

void Notices::Show(const std::string& address, const std::string& message, bool clickable,
                   std::function<void()> opened) {
  // Captures its own copy of opened, so moving the parameter into activated below does not empty
  // this one.
  const auto in_window = [address, message, clickable, opened] {
    if (HintWnd) HintWnd->ShowNotice(address, message, clickable, opened);
  };
  if (!desktop_) {
    in_window();
    return;
  }
  // One that the window shows (no service took it) is replaced all the same.
  if (HintWnd) HintWnd->HideNotice();
  const NotificationTexts texts = SplitNoticeMessage(NoticeText(message));
  platform::DesktopNotifications::Notice notice;
  notice.app_name = QStringLiteral("нитеглаз");
  // The menu entry and the icon have the same name.
  notice.app_icon = QGuiApplication::desktopFileName();
  notice.desktop_entry = QGuiApplication::desktopFileName();
  notice.summary = texts.summary;
  notice.body = texts.body;
  notice.expire_ms = 10000;  // the notice window's display time
  std::function<void()> activated;
  if (clickable) {
    notice.default_action = QStringLiteral("Открыть");
    activated = [address, opened = std::move(opened)] {
      OpenInBrowser(address);
      if (opened) opened();
    };
  }
  desktop_->Show(notice, in_window, std::move(activated));
}
