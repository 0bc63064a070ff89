// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace platform {

// One running copy per working folder: two copies in one folder would each save
// their own list, and the later save would drop the other's changes.
//
// An exclusive lock on a file in the folder, held for the whole run, decides
// who runs: the lock belongs to the file, so a copy that reaches the folder
// through a bind mount or from another namespace meets it too. A local socket
// in the user's private runtime folder only lets a later copy ask the running
// one to bring its window up.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Result {
    kOurs,      // this process is the folder's one running copy
    kDeferred,  // another copy runs here and was asked to show its window
    kNoAnswer,  // another process holds the folder and no window answered
  };

  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the current folder. A held folder whose copy does not answer is tried
  // again for a few seconds: a copy that is just starting or saving at its exit
  // holds the lock before it listens and after it stopped listening.
  Result Claim();

  // The lock file's name in the folder.
  static const char* LockFileName();
  // The socket of the copy that runs in `folder` (the current one when empty),
  // or empty when the user has no private runtime folder.
  static QString SocketFor(const QString& folder = QString());

 signals:
  // Another start in the same folder asked this copy to show itself.
  void activationRequested();

 private:
  void Listen(const QString& socket);

  int lock_fd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace platform
