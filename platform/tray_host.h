// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <vector>

namespace platform {

// Whether a tray is there to show an icon in now: a StatusNotifierItem host
// registered on the session bus, or an XEmbed tray on the X display.
bool TrayHostPresent();

// Reports a tray that appears later: a StatusNotifierItem host registering with
// the session bus's watcher, or an XEmbed tray manager announcing itself on the
// X display. The toolkit chooses between the two once per process, when its first
// tray icon is made, so the icon should be made only once a tray is there.
class TrayHostWatcher : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  explicit TrayHostWatcher(QObject* parent = nullptr);
  ~TrayHostWatcher() override;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 signals:
  // A tray is there now; may come more than once.
  void appeared();

 private slots:
  void CheckStatusNotifierHost();

 private:
  uint32_t manager_atom_ = 0;              // MANAGER
  std::vector<uint32_t> tray_selections_;  // _NET_SYSTEM_TRAY_Sn of each screen
};

}  // namespace platform
