// SPDX-License-Identifier: GPL-3.0-or-later
// Shows the notice or the post dialog with sample contents, for screenshots:
//   niteglaz-screenshots notice|postid [seconds]
// Prints the window's frame geometry ("x y width height") once it is up, and
// ends after the given number of seconds (default 6).
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <string>

#include "platform/cp1251.h"
#include "windows/hint_unit.h"
#include "windows/postid_unit.h"

namespace {

void PrintGeometry(const QWidget* window) {
  const QRect r = window->frameGeometry();
  std::printf("%d %d %d %d\n", r.x(), r.y(), r.width(), r.height());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string what = argc > 1 ? argv[1] : "notice";
  const int seconds = argc > 2 ? std::stoi(argv[2]) : 6;
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);

  if (what == "notice") {
    HintWnd = new THintWnd();
    HintWnd->ShowNotice(
        "http://forum.example.org/forums/index.php?act=ST&t=777&f=5&st=12&s=",
        platform::Utf8ToCp1251(
            "В сообщении \"Как собрать <b>ядро</b> из исходников\" появился новый (12) ответ. "
            "Чтобы просмотреть сообщение - левый клик на этом окне. Правый клик закроет это "
            "окно."),
        true);
    // The slide takes 18 ticks of 20 ms; report once the window rests.
    QTimer::singleShot(1000, HintWnd, [] { PrintGeometry(HintWnd); });
    const int rc = app.exec();
    delete HintWnd;
    return rc;
  }

  QWidget main_window;
  main_window.setWindowTitle(QStringLiteral("нитеглаз"));
  main_window.setGeometry(340, 200, 600, 400);
  auto* label = new QLabel(QStringLiteral("главное окно"), &main_window);
  label->move(10, 10);
  main_window.show();
  PostIdWnd = new TPostIdWnd(&main_window);
  QTimer::singleShot(300, PostIdWnd, [] {
    PostIdWnd->Edit1->setText(QStringLiteral("123456"));
    PostIdWnd->ComboBox1->setCurrentIndex(2);
    PostIdWnd->Edit2->setText(QStringLiteral("a1b2c3"));
  });
  QTimer::singleShot(1000, PostIdWnd, [] { PrintGeometry(PostIdWnd); });
  // Quitting does not end a modal dialog's loop; closing the dialog does.
  QTimer::singleShot(seconds * 1000, PostIdWnd, [] { PostIdWnd->close(); });
  PostIdWnd->AskPostId();
  return 0;
}
