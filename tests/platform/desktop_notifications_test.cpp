// SPDX-License-Identifier: GPL-3.0-or-later
// Notices over a session bus of the test's own, to a notification server played
// by the test: what is sent, what replaces what, and whose signals count.
#include "platform/desktop_notifications.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QVariantMap>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace {

using platform::DesktopNotifications;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Runs the event loop for a moment: what was sent has come by then.
void Settle() {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Runs the event loop until `done` or 5 s.
bool Until(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// One Notify call as the server got it.
struct NotifyCall {
  QString app_name;
  uint replaces_id;
  QString app_icon, summary, body;
  QStringList actions;
  QVariantMap hints;
  int expire_timeout;
};

// The notification server: its capabilities, and each Notify it got.
class FakeServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  QStringList capabilities;
  std::vector<NotifyCall> calls;
  uint next_id = 41;

 public slots:
  QStringList GetCapabilities() { return capabilities; }
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout) {
    calls.push_back(
        {app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout});
    return replaces_id ? replaces_id : ++next_id;
  }
  void CloseNotification(uint) {}
};

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  // One bus for the process: the toolkit connects to the session bus once.
  static void SetUpTestSuite() {
    if (!e2e::MissingTools({"dbus-daemon"}).isEmpty()) return;
    folder = new TempCurrentDir();
    const std::string address = "unix:path=" + (folder->path() / "bus").string();
    bus = new e2e::Child(
        "dbus-daemon",
        {"--config-file=" +
             QString::fromStdString(e2e::WriteSessionBusConfig(folder->path(), address).string()),
         "--nofork", "--nopidfile", "--nosyslog"},
        QProcessEnvironment::systemEnvironment(), folder->path() / "dbus.log");
    e2e::WaitFor([] { return std::filesystem::exists(folder->path() / "bus"); },
                 std::chrono::seconds(20));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  }
  static void TearDownTestSuite() {
    delete bus;
    delete folder;
  }

  void SetUp() override {
    if (!bus) GTEST_SKIP() << "needs dbus-daemon (Debian package dbus-daemon)";
    ASSERT_TRUE(DesktopNotifications::BusConnected());
  }
  void TearDown() override { StopServing(); }

  void StopServing() {
    if (!served_) return;
    server_bus_.unregisterObject(kPath);
    server_bus_.unregisterService(kService);
    QDBusConnection::disconnectFromBus(server_bus_.name());
    server.calls.clear();
    served_ = false;
  }

  // The server, on a connection of its own, as another process would be.
  void Serve(const QStringList& capabilities) {
    server.capabilities = capabilities;
    server_bus_ = QDBusConnection::connectToBus(
        QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("server"));
    ASSERT_TRUE(server_bus_.registerService(kService));
    ASSERT_TRUE(server_bus_.registerObject(kPath, &server, QDBusConnection::ExportAllSlots));
    served_ = true;
  }

  // A signal of the server's interface, sent from `from`.
  static void Send(const QDBusConnection& from, const QString& name, const QVariantList& args) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, name);
    signal.setArguments(args);
    from.send(signal);
  }

  static DesktopNotifications::Notice Sample(const QString& body) {
    DesktopNotifications::Notice n;
    n.app_name = QStringLiteral("нитеглаз");
    n.app_icon = QStringLiteral("niteglaz");
    n.desktop_entry = QStringLiteral("niteglaz");
    n.summary = QStringLiteral("<summary> & more");
    n.body = body;
    n.default_action = QStringLiteral("Открыть");
    n.expire_ms = 10000;
    return n;
  }

  static TempCurrentDir* folder;
  static e2e::Child* bus;
  FakeServer server;
  QDBusConnection server_bus_{QString()};
  bool served_ = false;
};

TempCurrentDir* DesktopNotificationsTest::folder = nullptr;
e2e::Child* DesktopNotificationsTest::bus = nullptr;

// Each notice goes in the place of the one before it; the body is escaped only
// for a server that reads markup in it, the summary never.
TEST_F(DesktopNotificationsTest, EachNoticeReplacesTheLastAndTheBodyIsEscapedForMarkup) {
  struct Case {
    QStringList capabilities;
    QString body;
  };
  const Case cases[] = {{{"body", "body-markup", "actions"}, "a &lt;b&gt; &amp;amp; c"},
                        {{"body", "actions"}, "a <b> &amp; c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities.join(' ').toStdString());
    Serve(c.capabilities);
    DesktopNotifications notices;
    int refused = 0;
    notices.Show(Sample("a <b> &amp; c"), [&] { ++refused; }, {});
    notices.Show(Sample("second"), [&] { ++refused; }, {});
    ASSERT_TRUE(Until([&] { return server.calls.size() == 2; }));
    const NotifyCall& first = server.calls[0];
    EXPECT_EQ(first.app_name, QStringLiteral("нитеглаз"));
    EXPECT_EQ(first.replaces_id, 0u);
    EXPECT_EQ(first.app_icon, QStringLiteral("niteglaz"));
    EXPECT_EQ(first.summary, QStringLiteral("<summary> & more"));
    EXPECT_EQ(first.body, c.body);
    EXPECT_EQ(first.actions, (QStringList{"default", QStringLiteral("Открыть")}));
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), QStringLiteral("niteglaz"));
    EXPECT_EQ(first.expire_timeout, 10000);
    // Sent once the first one's id is known, so that it replaces that one.
    EXPECT_EQ(server.calls[1].replaces_id, server.next_id);
    EXPECT_EQ(notices.ShownId(), server.next_id);
    EXPECT_EQ(refused, 0);
    StopServing();
  }
}

// Only the server's own ActionInvoked, for the notice shown now and its default
// action, opens it, and once; a closed or replaced notice opens nothing.
TEST_F(DesktopNotificationsTest, OnlyTheServerActivatesTheNoticeShownNow) {
  Serve({"actions"});
  DesktopNotifications notices;
  std::vector<std::string> activated;
  const auto activate = [&](const char* which) {
    return [&activated, which] { activated.push_back(which); };
  };
  notices.Show(Sample("replaced"), {}, activate("replaced"));
  notices.Show(Sample("shown"), {}, activate("shown"));
  ASSERT_TRUE(Until([&] { return server.calls.size() == 2; }));
  const uint id = notices.ShownId();
  ASSERT_NE(id, 0u);

  QDBusConnection spoofer = QDBusConnection::connectToBus(
      QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("spoofer"));
  Send(spoofer, "ActionInvoked", {id, QStringLiteral("default")});
  Send(server_bus_, "ActionInvoked", {id + 1, QStringLiteral("default")});
  Send(server_bus_, "ActionInvoked", {id, QStringLiteral("other")});
  Settle();
  EXPECT_TRUE(activated.empty()) << "another client, another notice or another action counted";
  Send(server_bus_, "ActionInvoked", {id, QStringLiteral("default")});
  Send(server_bus_, "ActionInvoked", {id, QStringLiteral("default")});
  ASSERT_TRUE(Until([&] { return !activated.empty(); }));
  Settle();  // the rest of the signals, had they counted
  EXPECT_EQ(activated, std::vector<std::string>{"shown"});
  QDBusConnection::disconnectFromBus(spoofer.name());

  notices.Show(Sample("closed"), {}, activate("closed"));
  ASSERT_TRUE(Until([&] { return server.calls.size() == 3; }));
  Send(server_bus_, "NotificationClosed", {notices.ShownId(), 2u});
  ASSERT_TRUE(Until([&] { return notices.ShownId() == 0; }));
  Send(server_bus_, "ActionInvoked", {id, QStringLiteral("default")});
  Settle();
  EXPECT_EQ(activated, std::vector<std::string>{"shown"});
}

// With no server on the bus, the notice is handed back: the caller shows it.
TEST_F(DesktopNotificationsTest, WithoutAServerTheNoticeIsRefused) {
  DesktopNotifications notices;
  int refused = 0, activated = 0;
  notices.Show(
      Sample("body"), [&] { ++refused; }, [&] { ++activated; });
  EXPECT_TRUE(Until([&] { return refused == 1; }));
  EXPECT_EQ(activated, 0);
  EXPECT_EQ(notices.ShownId(), 0u);
}

}  // namespace

#include "desktop_notifications_test.moc"
