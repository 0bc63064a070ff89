// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>
#include <utility>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// A service that takes longer is taken as none: the notice is shown another way.
constexpr int kCallLimitMs = 5000;

QDBusMessage Call(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace

QString EscapeNotificationMarkup(const QString& text) {
  return text.toHtmlEscaped();
}

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Named by the service, so that the toolkit passes on only what its owner
  // sends: another client of the bus cannot open a topic by sending these.
  bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
              SLOT(ActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
              SLOT(NotificationClosed(uint, uint)));
  auto* owner =
      new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
          &DesktopNotifications::ServiceChanged);
}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::BusConnected() {
  return QDBusConnection::sessionBus().isConnected();
}

void DesktopNotifications::Show(const Notice& notice, std::function<void()> refused,
                                std::function<void()> activated) {
  // The notice on the server now is being replaced: activating it opens nothing.
  activated_ = nullptr;
  waiting_ = Request{notice, std::move(refused), std::move(activated)};
  if (!sending_) SendNext();
}

void DesktopNotifications::SendNext() {
  if (!waiting_) return;
  Request request = std::move(*waiting_);
  waiting_.reset();
  sending_ = true;
  if (body_markup_) {
    Send(std::move(request));
    return;
  }
  // Asked before the first notice: whether the body must be escaped.
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto* pending = new QDBusPendingCallWatcher(
      bus.asyncCall(Call(QStringLiteral("GetCapabilities")), kCallLimitMs), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this,
          [this, request = std::move(request)](QDBusPendingCallWatcher* call) mutable {
            call->deleteLater();
            const QDBusPendingReply<QStringList> reply = *call;
            // Unknown stays unknown: the next notice asks again.
            if (!reply.isError())
              body_markup_ = reply.value().contains(QStringLiteral("body-markup"));
            Send(std::move(request));
          });
}

void DesktopNotifications::Send(Request request) {
  const Notice& n = request.notice;
  QStringList actions;
  if (!n.default_action.isEmpty()) actions << kDefaultAction << n.default_action;
  QVariantMap hints;
  if (!n.desktop_entry.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), n.desktop_entry);
  QDBusMessage call = Call(QStringLiteral("Notify"));
  call << n.app_name << shown_id_ << n.app_icon << n.summary
       << (body_markup_.value_or(true) ? EscapeNotificationMarkup(n.body) : n.body) << actions
       << hints << n.expire_ms;
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallLimitMs), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this,
          [this, request = std::move(request)](QDBusPendingCallWatcher* done) mutable {
            done->deleteLater();
            sending_ = false;
            const QDBusPendingReply<uint> reply = *done;
            if (reply.isError()) {
              // A newer notice is waiting: it takes this one's place, and its own chance.
              if (!waiting_ && request.refused) request.refused();
            } else {
              shown_id_ = reply.value();
              // Replaced already, unless nothing newer waits.
              activated_ = waiting_ ? nullptr : std::move(request.activated);
            }
            SendNext();
          });
}

void DesktopNotifications::ActionInvoked(uint id, const QString& action_key) {
  if (id == 0 || id != shown_id_ || action_key != kDefaultAction || !activated_) return;
  // Taken first: what it runs may send the next notice.
  std::function<void()> activated = std::move(activated_);
  activated_ = nullptr;
  activated();
}

void DesktopNotifications::NotificationClosed(uint id, uint /*reason*/) {
  if (id == 0 || id != shown_id_) return;
  shown_id_ = 0;
  activated_ = nullptr;
}

void DesktopNotifications::ServiceChanged() {
  // Another server, or none: its ids and what it reads are not the last one's.
  body_markup_.reset();
  shown_id_ = 0;
  activated_ = nullptr;
}

}  // namespace platform
