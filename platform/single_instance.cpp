#include "platform/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace platform {
namespace {

constexpr int kConnectTimeoutMs = 2000;
const char kActivate[] = "show\n";

// Only a copy run by the same user may ask us to come forward.
bool SameUser(QLocalSocket* socket) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                   &len) != 0) {
    return false;
  }
  return cred.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}
SingleInstance::~SingleInstance() = default;

QString SingleInstance::KeyFor(const QString& folder) {
  const QString path = QDir(folder.isEmpty() ? QDir::currentPath() : folder).canonicalPath();
  const QByteArray hash =
      QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
  return QStringLiteral("niteglaz-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool SingleInstance::Claim() {
  const QString key = KeyFor();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (server->listen(key)) {
      connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
          connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
          const bool trusted = SameUser(socket);
          connect(socket, &QLocalSocket::readyRead, this, [this, socket, trusted] {
            if (trusted && socket->readAll().startsWith("show")) emit activationRequested();
            socket->disconnectFromServer();
          });
        }
      });
      server_ = server;
      return true;
    }
    delete server;

    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(key);
    if (socket.waitForConnected(kConnectTimeoutMs)) {
      socket.write(kActivate);
      socket.waitForBytesWritten(kConnectTimeoutMs);
      socket.waitForDisconnected(kConnectTimeoutMs);
      return false;
    }
    // The name was taken but nobody answers: the other copy just ended. Try again.
  }
  // Nobody to defer to and no name of our own: run rather than refuse to start.
  return true;
}

}  // namespace platform
