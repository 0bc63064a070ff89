// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/screen_fit.h"

#include <QTest>

// Checks FitOnScreen against a table: a wanted place without its frame, the frame's widths, the
// usable screen area, and the place expected back. A window is moved before it is shrunk, and
// never shrunk below its floor. The declaration lets QMargins be a table column.
Q_DECLARE_METATYPE(QMargins)

class ScreenFitTest : public QObject {
  Q_OBJECT
 private slots:
  void FitOnScreenTable_data() {
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("fitted");
    // The main window's place and size, its floor, and a frame like a desktop's.
    const QRect window(240, 110, 856, 630);
    const QMargins none, framed(4, 24, 4, 4);
    QTest::newRow("fits: unchanged") << window << none << QRect(0, 0, 1280, 800) << window;
    QTest::newRow("fits with its frame") << window << framed << QRect(0, 0, 1280, 1024) << window;
    // The right edge gives x = 1024 - 856 = 168; 630 does not fit in 600, so the height shrinks.
    QTest::newRow("1024x600: moved left and up, shorter")
        << window << none << QRect(0, 0, 1024, 600) << QRect(168, 0, 856, 600);
    // With the frame the bottom would be 744, so y becomes 740 - 4 - 630 = 106.
    QTest::newRow("1366x768 with a panel: moved up only")
        << window << framed << QRect(0, 0, 1366, 740) << QRect(240, 106, 856, 630);
    // The frame takes 8 from the width and 28 from the height.
    QTest::newRow("800x600: narrower and shorter")
        << window << framed << QRect(0, 0, 800, 600) << QRect(4, 24, 792, 572);
    QTest::newRow("smaller than the floor: at the top left, at the floor")
        << window << none << QRect(0, 0, 500, 250) << QRect(0, 0, 603, 302);
    QTest::newRow("a screen to the right of another")
        << window.translated(1280, 0) << none << QRect(1280, 0, 1024, 600)
        << QRect(1448, 0, 856, 600);
    QTest::newRow("a screen left of the origin")
        << window.translated(-1024, 0) << none << QRect(-1024, 0, 1024, 768)
        << QRect(-856, 110, 856, 630);
    QTest::newRow("the dialog past the bottom right")
        << QRect(1200, 700, 352, 139) << QMargins(2, 18, 2, 2) << QRect(0, 0, 1280, 800)
        << QRect(926, 659, 352, 139);
    QTest::newRow("the dialog past the top left")
        << QRect(-100, -50, 352, 139) << QMargins(2, 18, 2, 2) << QRect(0, 0, 1280, 800)
        << QRect(2, 18, 352, 139);
  }
  void FitOnScreenTable() {
    QFETCH(QRect, wanted);
    QFETCH(QMargins, frame);
    QFETCH(QRect, available);
    // Rows 352 wide are the dialog's: its floor is its own size, so it can only move.
    const QSize floor = wanted.width() == 352 ? wanted.size() : QSize(603, 302);
    QTEST(FitOnScreen(wanted, frame, floor, available), "fitted");
  }
};

QTEST_MAIN(ScreenFitTest)
#include "screen_fit_test.moc"
