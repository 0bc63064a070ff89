// SPDX-License-Identifier: GPL-3.0-or-later
// Real clicks and keys on a real X server (xdotool): the notice and the dialog
// as the window system delivers input to them.
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "site/browser.h"
#include "windows/hint_unit.h"
#include "windows/postid_unit.h"

namespace {

void Xdotool(const QStringList& args) {
  QProcess::execute(QStringLiteral("xdotool"), args);
}

// The server takes the fake motion before the fake click, so no waiting is needed.
void ClickAt(const QPoint& global, int button) {
  Xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click",
           QString::number(button)});
}

}  // namespace

class X11Test : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs the xcb platform");
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) QSKIP("needs xdotool");
  }
  void init() {
    opened.clear();
    SetBrowserLauncherForTest([this](const std::string& address) { opened.push_back(address); });
  }
  void cleanup() { SetBrowserLauncherForTest(nullptr); }

  void noticeClicks_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("opens");
    QTest::newRow("left") << 1 << true;
    QTest::newRow("right") << 3 << false;
    QTest::newRow("middle") << 2 << false;
  }
  void noticeClicks() {
    QFETCH(int, button);
    QFETCH(bool, opens);
    THintWnd wnd;
    wnd.ShowNotice("http://h/?t=1", "click me", true);
    const int resting = wnd.screen()->geometry().bottom() + 1 - 180;
    QTRY_COMPARE(wnd.y(), resting);  // the real timer slides it up
    QVERIFY(wnd.isVisible());
    ClickAt(wnd.Memo1->mapToGlobal(QPoint(100, 60)), button);
    QTRY_VERIFY(!wnd.isVisible());
    QVERIFY(!wnd.Timer1->isActive());
    // Hidden by the click, not by the end of the display time.
    QVERIFY(wnd.slide_top > resting + 180 - 148 - 5000);
    QCOMPARE(opened,
             opens ? std::vector<std::string>{"http://h/?t=1"} : std::vector<std::string>{});
  }

  void dialogWithRealKeys() {
    QWidget main_window;
    main_window.setGeometry(200, 150, 600, 400);
    main_window.show();
    TPostIdWnd dlg(&main_window);
    QString number;
    int index = -2;
    bool still_open = false;
    QTimer::singleShot(0, &dlg, [&] {
      if (!QTest::qWaitForWindowActive(&dlg)) return dlg.close(), void();
      ClickAt(dlg.Edit1->mapToGlobal(QPoint(20, 10)), 1);
      QTRY_VERIFY(dlg.Edit1->hasFocus());
      Xdotool({"type", "--delay", "20", "41a2 -x3"});
      Xdotool({"key", "BackSpace", "Home", "Delete", "End", "Return"});  // Enter: no forum yet
      QTRY_COMPARE(dlg.Edit1->text(), QString("12"));
      number = dlg.Edit1->text();
      QVERIFY(dlg.isVisible());
      // Pick the last forum from the list, then press Enter in the list's box.
      ClickAt(dlg.ComboBox1->mapToGlobal(QPoint(330, 10)), 1);
      QTRY_VERIFY(dlg.ComboBox1->view()->isVisible());
      Xdotool({"key", "End", "Return"});
      QTRY_VERIFY(!dlg.ComboBox1->view()->isVisible());
      index = dlg.ComboBox1->currentIndex();
      Xdotool({"key", "Return"});
      QTRY_VERIFY(!dlg.isVisible());
    });
    QTimer::singleShot(20000, &dlg, [&] {
      still_open = dlg.isVisible();
      dlg.close();
    });
    const bool accepted = dlg.AskPostId();
    QVERIFY(!still_open);
    QCOMPARE(number, QString("12"));
    QCOMPARE(index, 14);
    QVERIFY(accepted);
    QCOMPARE(dlg.post_id, 12);
    QCOMPARE(dlg.forum_id, 5);
  }

  // Centred over a main window that stands mostly off the screen, the dialog
  // still opens whole on the screen, where its Ok can be reached.
  void dialogStaysOnScreen_data() {
    QTest::addColumn<QRect>("main");
    QTest::newRow("past the bottom right") << QRect(1100, 700, 600, 400);
    QTest::newRow("past the top left") << QRect(-500, -300, 600, 400);
  }
  void dialogStaysOnScreen() {
    QFETCH(QRect, main);
    QWidget main_window;
    main_window.setGeometry(main);
    main_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main_window));
    TPostIdWnd dlg(&main_window);
    QRect shown;
    QTimer::singleShot(0, &dlg, [&] {
      if (QTest::qWaitForWindowExposed(&dlg)) shown = dlg.frameGeometry();
      dlg.close();
    });
    dlg.AskPostId();
    QVERIFY(!shown.isNull());
    QVERIFY2(dlg.screen()->availableGeometry().contains(shown),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(shown.x())
                            .arg(shown.y())
                            .arg(shown.width())
                            .arg(shown.height())));
  }

  // The X selection pasted with the middle button keeps only what typing would.
  void middleClickPasteKeepsOnlyDigits() {
    QWidget main_window;
    main_window.setGeometry(200, 150, 600, 400);
    main_window.show();
    TPostIdWnd dlg(&main_window);
    QString number;
    QTimer::singleShot(0, &dlg, [&] {
      if (QTest::qWaitForWindowActive(&dlg)) {
        QGuiApplication::clipboard()->setText(QStringLiteral(" 4a2-x\n"), QClipboard::Selection);
        ClickAt(dlg.Edit1->mapToGlobal(QPoint(20, 10)), 2);
        QTRY_VERIFY(!dlg.Edit1->text().isEmpty());
        number = dlg.Edit1->text();
      }
      dlg.close();
    });
    dlg.AskPostId();
    QCOMPARE(number, QString("42"));
  }

 private:
  std::vector<std::string> opened;
};

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::puts("SKIP: no X display");
    return 77;
  }
  QApplication app(argc, argv);
  X11Test test;
  return QTest::qExec(&test, argc, argv);
}

#include "x11_test.moc"
