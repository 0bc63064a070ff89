// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for the program's memory, start-up and idle cost: a bare Qt Widgets
// program that shows the same widgets as the main window, empty, at the same
// size, with a tray icon. With --animate the tray icon steps through eight
// pictures every 200 ms, the toolkit's own cost of such an animation. Built
// with FLOOR_WITH_CURL it also loads libcurl and makes two easy handles, as the
// program's two HTTP clients do: what the HTTP library alone adds. Ends on
// SIGTERM like any program without a handler.

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#ifdef FLOOR_WITH_CURL
#include <curl/curl.h>
#endif

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
#ifdef FLOOR_WITH_CURL
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* clients[2] = {curl_easy_init(), curl_easy_init()};
#endif

  QWidget window;
  window.setWindowTitle(QStringLiteral("floor"));
  window.move(240, 110);
  window.resize(856, 630);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Vertical, &window);
  layout->addWidget(splitter);

  auto* tree = new QTreeWidget(splitter);
  tree->setColumnCount(6);
  tree->setHeaderLabels({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                         QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6")});
  auto* lower = new QWidget(splitter);
  auto* table = new QTableWidget(11, 2, lower);
  table->setGeometry(2, 15, 692, 218);
  for (int i = 0; i < 3; ++i) {
    auto* button = new QPushButton(QStringLiteral("button"), lower);
    button->setGeometry(720, 16 + 32 * i, 107, 25);
  }
  // The program's split at its default font: the lower panel shows all eleven rows.
  splitter->setSizes({392, 235});

  // Eight pictures at the sizes a tray asks for, like the program's own.
  QList<QIcon> frames;
  for (int i = 0; i < 8; ++i) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
      QPixmap picture(size, size);
      picture.fill(QColor::fromHsv(i * 45, 200, 200));
      icon.addPixmap(picture);
    }
    frames.push_back(icon);
  }
  QSystemTrayIcon tray{frames.back()};
  tray.show();
  QTimer animation;
  int frame = 7;
  QObject::connect(&animation, &QTimer::timeout, [&] {
    frame = (frame + 1) % 8;
    tray.setIcon(frames[frame]);
  });
  if (app.arguments().contains(QStringLiteral("--animate"))) animation.start(200);

  window.show();
  const int rc = app.exec();
#ifdef FLOOR_WITH_CURL
  for (CURL* client : clients) curl_easy_cleanup(client);
  curl_global_cleanup();
#endif
  return rc;
}
