#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace platform {

// One running copy per working folder: two copies in one folder would each save
// their own list at exit, and the later exit would drop the other's additions.
// The first copy listens on an abstract local socket named after the user and
// the folder; a later copy asks it to come forward and then ends.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // True if this process is now the folder's one running copy. False if another
  // copy runs there; it has then been asked to bring its window up.
  bool Claim();
  // The socket name for a folder (the current one when empty).
  static QString KeyFor(const QString& folder = QString());

 signals:
  // Another start in the same folder asked this copy to show itself.
  void activationRequested();

 private:
  QLocalServer* server_ = nullptr;
};

}  // namespace platform
