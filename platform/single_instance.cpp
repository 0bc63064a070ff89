// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <chrono>

namespace platform {
namespace {

constexpr int kAnswerTimeoutMs = 1000;
constexpr std::chrono::seconds kRetryFor{3};
constexpr unsigned long kRetryStepMs = 100;
const char kActivate[] = "show\n";
const char kLockFile[] = ".niteglaz.lock";

// Only a copy run by the same user may ask us to come forward, or answer for
// the folder.
bool SameUser(qintptr descriptor) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return false;
  }
  return cred.uid == ::geteuid();
}

// The current folder's lock: its lock file, made for the owner only; or the
// folder itself where no lock file of ours can be had (a read-only folder, or
// a link, a FIFO or another user's file in its place). Never blocks on the
// open and never follows a link.
int OpenLock() {
  int fd = ::open(kLockFile, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return fd;
    ::close(fd);
  }
  return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Asks the copy listening on `socket` to show its window; true once it has
// taken the request (it closes the connection when it has read it).
bool AskToShow(const QString& socket_path) {
  if (socket_path.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(socket_path);
  if (!socket.waitForConnected(kAnswerTimeoutMs)) return false;
  if (!SameUser(socket.socketDescriptor())) return false;
  socket.write(kActivate);
  if (!socket.waitForBytesWritten(kAnswerTimeoutMs)) return false;
  return socket.state() == QLocalSocket::UnconnectedState ||
         socket.waitForDisconnected(kAnswerTimeoutMs);
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
  delete server_;
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

const char* SingleInstance::LockFileName() {
  return kLockFile;
}

QString SingleInstance::SocketFor(const QString& folder) {
  // A folder that others can enter would let them answer, or listen, in our place.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  struct stat dir {};
  if (runtime.isEmpty() || ::stat(QFile::encodeName(runtime).constData(), &dir) != 0 ||
      !S_ISDIR(dir.st_mode) || dir.st_uid != ::geteuid() || (dir.st_mode & 077) != 0) {
    return {};
  }
  // Named by the folder's identity, not its path: a bind mount or another
  // namespace reaches the same folder by another path.
  struct stat here {};
  const QByteArray path = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
  if (::stat(path.constData(), &here) != 0) return {};
  return QStringLiteral("%1/niteglaz-%2-%3")
      .arg(runtime)
      .arg(static_cast<qulonglong>(here.st_dev), 0, 16)
      .arg(static_cast<qulonglong>(here.st_ino), 0, 16);
}

SingleInstance::Result SingleInstance::Claim() {
  const QString socket = SocketFor();
  lock_fd_ = OpenLock();
  const auto give_up = std::chrono::steady_clock::now() + kRetryFor;
  while (lock_fd_ >= 0) {
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    // A file system without locks cannot tell: run rather than refuse to start.
    if (errno != EWOULDBLOCK) break;
    if (AskToShow(socket)) return Result::kDeferred;
    if (std::chrono::steady_clock::now() >= give_up) return Result::kNoAnswer;
    QThread::msleep(kRetryStepMs);
  }
  Listen(socket);
  return Result::kOurs;
}

void SingleInstance::Listen(const QString& socket) {
  if (socket.isEmpty()) return;
  // This process holds the folder: a socket left at the name is a dead copy's.
  QLocalServer::removeServer(socket);
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(socket)) {
    delete server;
    return;
  }
  connect(server, &QLocalServer::newConnection, this, [this, server] {
    while (QLocalSocket* peer = server->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      const bool trusted = SameUser(peer->socketDescriptor());
      connect(peer, &QLocalSocket::readyRead, this, [this, peer, trusted] {
        if (trusted && peer->readAll().startsWith("show")) emit activationRequested();
        peer->disconnectFromServer();
      });
    }
  });
  server_ = server;
}

}  // namespace platform
