// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tray_host.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/x11.h"

namespace platform {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The XEmbed tray selection of each screen of the display.
std::vector<xcb_atom_t> TraySelections(xcb_connection_t* c) {
  std::vector<xcb_atom_t> atoms;
  const int screens = xcb_setup_roots_length(xcb_get_setup(c));
  for (int i = 0; i < screens; ++i) {
    const xcb_atom_t atom = InternAtom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(i));
    if (atom != XCB_ATOM_NONE) atoms.push_back(atom);
  }
  return atoms;
}

bool XEmbedTrayPresent() {
  xcb_connection_t* c = X11Connection();
  if (!c) return false;
  bool owned = false;
  for (xcb_atom_t selection : TraySelections(c)) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    owned = owned || (reply && reply->owner != XCB_NONE);
    free(reply);
  }
  return owned;
}

QDBusMessage HostRegisteredQuery() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  call << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  // No bus activation: only a watcher that runs counts.
  call.setAutoStartService(false);
  return call;
}

bool HostRegistered(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool StatusNotifierHostPresent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService)) return false;
  // A watcher that does not answer at once is taken as no tray, not waited for.
  return HostRegistered(bus.call(HostRegisteredQuery(), QDBus::Block, 2000));
}

}  // namespace

bool TrayHostPresent() {
  return StatusNotifierHostPresent() || XEmbedTrayPresent();
}

TrayHostWatcher::TrayHostWatcher(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    auto* services = new QDBusServiceWatcher(kWatcherService, bus,
                                             QDBusServiceWatcher::WatchForRegistration, this);
    connect(services, &QDBusServiceWatcher::serviceRegistered, this,
            &TrayHostWatcher::CheckStatusNotifierHost);
    // A watcher may come up before its host registers with it.
    bus.connect(QString(), kWatcherPath, kWatcherService,
                QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(CheckStatusNotifierHost()));
  }
  // A new XEmbed tray announces itself to every client with a MANAGER message
  // on the root window, which the toolkit already listens to.
  if (xcb_connection_t* c = X11Connection()) {
    manager_atom_ = InternAtom(c, "MANAGER");
    tray_selections_ = TraySelections(c);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
}

TrayHostWatcher::~TrayHostWatcher() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

void TrayHostWatcher::CheckStatusNotifierHost() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(HostRegisteredQuery(), 2000), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (HostRegistered(w->reply())) emit appeared();
  });
}

bool TrayHostWatcher::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
  if (client->format != 32 || client->type != manager_atom_) return false;
  for (uint32_t selection : tray_selections_) {
    if (client->data.data32[1] == selection) {
      // Not from inside the toolkit's event dispatch: the icon is made from here.
      QMetaObject::invokeMethod(this, &TrayHostWatcher::appeared, Qt::QueuedConnection);
      break;
    }
  }
  return false;
}

}  // namespace platform
