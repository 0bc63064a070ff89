// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace platform {

// `text` as a notification server that reads markup in a body shows it as
// written: '&', '<', '>' and '"' escaped.
QString EscapeNotificationMarkup(const QString& text);

// Notices through the desktop's notification service (org.freedesktop.Notifications
// on the session bus), one at a time: each one sent replaces the one before it
// on the server. Main thread only.
class DesktopNotifications : public QObject {
  Q_OBJECT
 public:
  struct Notice {
    QString app_name;
    QString app_icon;        // an icon name of the desktop's theme
    QString desktop_entry;   // the menu entry's file name without ".desktop"
    QString summary;         // plain text
    QString body;            // plain text; escaped where the server reads markup
    QString default_action;  // the label of the default action; empty: none
    int expire_ms = -1;      // -1: as the server likes
  };

  explicit DesktopNotifications(QObject* parent = nullptr);
  ~DesktopNotifications() override;

  // Whether a session bus is there to send notices over.
  static bool BusConnected();

  // Sends `notice` in place of the one sent before. `refused` runs when no
  // service took it (none runs, it failed or did not answer in time): the caller
  // shows it another way. `activated` runs when the user activates the default
  // action, at most once. A notice sent later drops both callbacks of an
  // earlier one, and so do the notice's closing and the service's going.
  void Show(const Notice& notice, std::function<void()> refused, std::function<void()> activated);

  // The server's id of the notice shown now; 0 for none.
  uint ShownId() const { return shown_id_; }

 private slots:
  void ActionInvoked(uint id, const QString& action_key);
  void NotificationClosed(uint id, uint reason);

 private:
  struct Request {
    Notice notice;
    std::function<void()> refused;
    std::function<void()> activated;
  };

  // Sends the latest request, unless one is under way: one call at a time, so
  // that each one replaces what the one before it showed.
  void SendNext();
  void Send(Request request);
  void ServiceChanged();

  std::optional<Request> waiting_;
  bool sending_ = false;
  std::optional<bool> body_markup_;  // what the service said it reads; asked once
  uint shown_id_ = 0;
  std::function<void()> activated_;  // of the notice shown_id_ is
};

}  // namespace platform
