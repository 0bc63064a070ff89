// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a Qt program (LD_PRELOAD) to note, on CLOCK_MONOTONIC, when the
// window titled $NITEGLAZ_BENCH_SHOWN_TITLE has been painted and flushed for the
// first time; the line "painted <ns>" goes to $NITEGLAZ_BENCH_SHOWN_FILE. The
// program itself is not changed.

#include <time.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

long long MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

class ShownMarker : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (marked_ || event->type() != QEvent::Paint) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window()->windowTitle() != title_) return false;
    marked_ = true;
    // Queued behind the rest of this repaint, which ends with the flush to the screen.
    QTimer::singleShot(0, this, [this] {
      if (FILE* f = std::fopen(file_.constData(), "a")) {
        std::fprintf(f, "painted %lld\n", MonotonicNs());
        std::fclose(f);
      }
      QCoreApplication::instance()->removeEventFilter(this);
    });
    return false;
  }

  QString title_ = QString::fromUtf8(std::getenv("NITEGLAZ_BENCH_SHOWN_TITLE"));
  QByteArray file_ = std::getenv("NITEGLAZ_BENCH_SHOWN_FILE");
  bool marked_ = false;
};

void InstallShownMarker() {
  if (!std::getenv("NITEGLAZ_BENCH_SHOWN_FILE") || !std::getenv("NITEGLAZ_BENCH_SHOWN_TITLE"))
    return;
  QCoreApplication* app = QCoreApplication::instance();
  app->installEventFilter(new ShownMarker(app));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallShownMarker)
