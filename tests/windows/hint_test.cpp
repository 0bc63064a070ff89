// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <string>
#include <vector>

#include "site/browser.h"
#include "windows/hint_unit.h"
#include "windows/notices.h"

namespace {

QRect Screen() {
  return QGuiApplication::primaryScreen()->geometry();
}
// QRect::bottom() is y + height - 1, so the 1 gets back to the edge itself. The window rests after
// 18 steps of 10 pixels: on a 1080 pixel screen at y 0 that is 1079 + 1 - 180 = 900.
int RestingTop() {
  return Screen().bottom() + 1 - 180;
}

}  // namespace

// Qt Test calls the private slots as tests, with init before and cleanup after each one and each
// data row, so no row sees the window or the opened addresses of the row before.
class HintTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    opened.clear();
    // The lambda captures this test object and writes to its list, which is why cleanup takes it
    // out again.
    SetBrowserLauncherForTest([this](const std::string& address) { opened.push_back(address); });
    wnd = new THintWnd();
  }
  void cleanup() {
    delete wnd;
    SetBrowserLauncherForTest(nullptr);
  }

  void startsHiddenWithItsTimerOff() {
    QVERIFY(!wnd->isVisible());
    QVERIFY(!wnd->Timer1->isActive());
    // At 20 ms a tick, the 515 ticks a notice lasts come to about 10.3 seconds.
    QCOMPARE(wnd->Timer1->interval(), 20);
    QCOMPARE(wnd->size(), QSize(260, 148));
    QVERIFY(!wnd->Memo1->isEnabled());
  }

  // The first 18 ticks are checked one by one, ticks 19 to 514 must leave the window where it
  // rests, and tick 515 hides it. That is the first tick whose total, 5150, reaches the height 148
  // plus 5000; tick 514 gives only 5140.
  void slidesUpRestsAndHidesOnThe515thTick() {
    wnd->ShowNotice("http://h/?t=1", "text", true);
    QVERIFY(wnd->isVisible());
    QVERIFY(wnd->Timer1->isActive());
    const int bottom = Screen().y() + Screen().height();
    // The window is 260 wide, so 263 leaves 3 pixels between it and the right edge of the screen.
    // It starts with its top exactly at the bottom edge.
    QCOMPARE(wnd->pos(), QPoint(Screen().x() + Screen().width() - 263, bottom));
    // slide_top is kept apart from the window's position: it goes on falling while the window
    // rests, and the expiry is reckoned from it.
    QCOMPARE(wnd->slide_top, bottom);
    for (int tick = 1; tick <= 18; ++tick) {
      wnd->Timer1Timer();
      QCOMPARE(wnd->y(), bottom - 10 * tick);
    }
    QCOMPARE(wnd->y(), RestingTop());
    for (int tick = 19; tick <= 514; ++tick) wnd->Timer1Timer();
    QVERIFY(wnd->isVisible());
    QVERIFY(wnd->Timer1->isActive());
    QCOMPARE(wnd->y(), RestingTop());
    QCOMPARE(wnd->x(), Screen().x() + Screen().width() - 263);
    wnd->Timer1Timer();
    QVERIFY(!wnd->isVisible());
    QVERIFY(!wnd->Timer1->isActive());
    // The notice was clickable, yet running out of time must not open its address.
    QVERIFY(opened.empty());
  }

  // The rule for other heights: the window stops at the last multiple of 10
  // below height + 40 and hides at the first multiple of 10 from height + 5000.
  void slideRuleForOtherHeights_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rise");
    QTest::addColumn<int>("expiry_tick");
    // Limit 148 + 40 = 188, so the last step below it is 180; 5148 is first reached at 5150, tick
    // 515.
    QTest::newRow("148") << 148 << 180 << 515;
    // The edge case of both rules: 190 is not below 150 + 40, so the rise stays 180, while 5150
    // counts as reached, so tick 515 still hides it.
    QTest::newRow("150") << 150 << 180 << 515;
    // One pixel more tips both: 190 is now below 191, and 5151 needs 5160, tick 516.
    QTest::newRow("151") << 151 << 190 << 516;
    // With no height the limits are the bare 40 and 5000: a rise of 30 and an end at tick 500.
    QTest::newRow("0") << 0 << 30 << 500;
  }
  // Feeds each returned slide_top into the next call of SlideTick, as the timer handler's state
  // would be, with no window involved.
  void slideRuleForOtherHeights() {
    QFETCH(int, height);
    QFETCH(int, rise);
    QFETCH(int, expiry_tick);
    const int bottom = 1000;
    int32_t slide_top = bottom;
    int top = bottom;
    for (int tick = 1;; ++tick) {
      const SlideStep step = SlideTick(slide_top, bottom, height);
      slide_top = step.slide_top;
      // Only steps that ask for a move change the visible top, so this ends as the resting
      // position while slide_top runs on.
      if (step.move) top = slide_top;
      if (step.expire) {
        QCOMPARE(tick, expiry_tick);
        break;
      }
      // Also bounds the loop: a failed QVERIFY returns from the test, so a rule that never expired
      // could not spin forever.
      QVERIFY(tick < expiry_tick);
    }
    QCOMPARE(bottom - top, rise);
  }

  // The second notice comes while the first rests at tick 300. It must start below the edge and
  // get its own full 514 ticks; a count carried over would have hidden it after 215.
  void secondNoticeStartsAgainFromBelow() {
    wnd->ShowNotice("http://h/?t=1", "first", true);
    for (int tick = 0; tick < 300; ++tick) wnd->Timer1Timer();
    QCOMPARE(wnd->y(), RestingTop());
    wnd->ShowNotice("", "second", false);
    QCOMPARE(wnd->y(), Screen().y() + Screen().height());
    QCOMPARE(wnd->Memo1->toPlainText(), QString("second"));
    QVERIFY(!wnd->clickable);
    QCOMPARE(wnd->target_url, std::string());
    for (int tick = 1; tick <= 514; ++tick) wnd->Timer1Timer();
    QVERIFY(wnd->isVisible());
    QCOMPARE(wnd->y(), RestingTop());
    wnd->Timer1Timer();
    QVERIFY(!wnd->isVisible());
  }

  // Releases over the disabled text box reach the window's handler.
  void mouseReleaseHidesAndLeftOpensClickable_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("clickable");
    QTest::addColumn<bool>("on_text");
    QTest::addColumn<bool>("opens");
    QTest::newRow("left, clickable, text") << int(Qt::LeftButton) << true << true << true;
    QTest::newRow("left, clickable, window") << int(Qt::LeftButton) << true << false << true;
    QTest::newRow("left, not clickable") << int(Qt::LeftButton) << false << true << false;
    QTest::newRow("right, clickable") << int(Qt::RightButton) << true << true << false;
    QTest::newRow("right, not clickable") << int(Qt::RightButton) << false << true << false;
    QTest::newRow("middle, clickable") << int(Qt::MiddleButton) << true << true << false;
  }
  // The click comes after five ticks, when the window's top is 50 pixels above the edge and still
  // moving, so a release must work during the slide as well as at rest.
  void mouseReleaseHidesAndLeftOpensClickable() {
    QFETCH(int, button);
    QFETCH(bool, clickable);
    QFETCH(bool, on_text);
    QFETCH(bool, opens);
    int told = 0;
    // The space in the address must come through to the launcher as it is; the comparison with
    // opened below checks that.
    wnd->ShowNotice("http://h/?t=1&s=a b", "text", clickable, [&] {
      // A QCOMPARE that fails here leaves only the lambda, so told stays 0 and the check after the
      // click fails too.
      QCOMPARE(opened.size(), size_t{1});  // after the launch
      ++told;
    });
    for (int tick = 0; tick < 5; ++tick) wnd->Timer1Timer();  // still sliding
    QWidget* target = on_text ? wnd->Memo1->viewport() : static_cast<QWidget*>(wnd);
    QTest::mouseClick(target, Qt::MouseButton(button), {}, QPoint(40, 30));
    QVERIFY(!wnd->isVisible());
    QVERIFY(!wnd->Timer1->isActive());
    QCOMPARE(opened,
             opens ? std::vector<std::string>{"http://h/?t=1&s=a b"} : std::vector<std::string>{});
    QCOMPARE(told, opens ? 1 : 0);
    wnd->Memo1MouseUp(Qt::LeftButton);  // a notice is opened once
    QCOMPARE(told, opens ? 1 : 0);
  }

  // What a click would have told goes with its notice, unless the click comes.
  void aNoticeThatGoesUnclickedNeverTellsItWasOpened() {
    std::vector<std::string> told;
    // Each callback holds its own copy of the word, because the parameter may refer to a temporary
    // that is gone once tell returns; the list is shared by reference.
    const auto tell = [&](const std::string& what) {
      return [&told, what] { told.push_back(what); };
    };
    wnd->ShowNotice("http://h/?t=1", "first", true, tell("replaced"));
    // Replaces the first notice before any click, which must drop the first one's callback.
    wnd->ShowNotice("http://h/?t=2", "second", true, tell("ran out"));
    for (int tick = 1; tick <= 515; ++tick) wnd->Timer1Timer();
    QVERIFY(!wnd->isVisible());
    wnd->ShowNotice("http://h/?t=3", "third", true, tell("dismissed"));
    wnd->Memo1MouseUp(Qt::RightButton);
    // A left release after the right one has dismissed the notice must find nothing left to open.
    wnd->Memo1MouseUp(Qt::LeftButton);
    wnd->ShowNotice("http://h/?t=4", "fourth", true, tell("clicked"));
    wnd->Memo1MouseUp(Qt::LeftButton);
    // One entry only: the notices that were replaced, ran out or were dismissed told nothing.
    QCOMPARE(told, std::vector<std::string>{"clicked"});
  }

  // An open menu holds the pointer, so a click on a notice over it would reach
  // the menu's item: the notice waits until the menu closes, the newest of those
  // that came meanwhile, and one already up goes at once.
  void waitsWhileAMenuIsOpen() {
    std::vector<std::string> told;
    wnd->ShowNotice("http://h/?t=1", "shown", true, [&] { told.push_back("shown"); });
    QMenu menu;
    menu.addAction(QStringLiteral("Выход"));
    menu.popup(QPoint(10, 10));
    // popup() returns at once, unlike exec(), so the test goes on with the menu still open.
    QVERIFY(QApplication::activePopupWidget() == &menu);
    wnd->ShowNotice("http://h/?t=2", "replaced", true, [&] { told.push_back("replaced"); });
    // Only one notice waits: this one takes the place of the one before it.
    wnd->ShowNotice("http://h/?t=3", "newest", true, [&] { told.push_back("newest"); });
    QVERIFY(!wnd->isVisible());
    QVERIFY(!wnd->Timer1->isActive());
    // Runs the event loop for longer than two timer intervals, so a notice that did not wait for
    // the menu would have shown itself by now.
    QTest::qWait(50);
    QVERIFY(!wnd->isVisible());
    menu.hide();
    // Polls while running events, as the waiting notice need not appear within hide() itself.
    QTRY_VERIFY(wnd->isVisible());
    QVERIFY(wnd->Timer1->isActive());
    QCOMPARE(wnd->Memo1->toPlainText(), QString("newest"));
    QCOMPARE(wnd->y(), Screen().y() + Screen().height());
    wnd->Memo1MouseUp(Qt::LeftButton);
    QCOMPARE(opened, std::vector<std::string>{"http://h/?t=3"});
    QCOMPARE(told, std::vector<std::string>{"newest"});
  }

  // With another screen below, the window shows only the part of the notice
  // above its own screen's bottom edge at every tick of the slide. Run with
  // two screens, one above the other (see CMakeLists.txt).
  void keepsToItsOwnScreen() {
    // QSKIP returns from the test, so nothing below runs with a single screen.
    if (QGuiApplication::screens().size() < 2) QSKIP("needs a second screen below the primary");
    const int bottom = Screen().y() + Screen().height();
    wnd->ShowNotice("", "text", false);
    QVERIFY(!wnd->isVisible());  // all of it is below the edge
    for (int tick = 1; tick <= 18; ++tick) {
      wnd->Timer1Timer();
      QVERIFY(wnd->isVisible());
      QCOMPARE(wnd->y(), bottom - 10 * tick);
      // The height grows with the slide: 30 at tick 3, 140 at tick 14, then the full 148 from tick
      // 15 on.
      QCOMPARE(wnd->height(), std::min(148, 10 * tick));
    }
    // At rest the whole window shows, with 180 - 148 = 32 pixels left under it.
    QCOMPARE(wnd->geometry(), QRect(Screen().x() + Screen().width() - 263, RestingTop(), 260, 148));
    for (int tick = 19; tick <= 515; ++tick) wnd->Timer1Timer();
    QVERIFY(!wnd->isVisible());
  }

  void splitsTheMessageIntoSummaryAndBody_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::newRow("new reply")
        << QString::fromUtf8(
               "В сообщении \"Тема\" появился новый (5) ответ. Чтобы просмотреть "
               "сообщение - левый клик на этом окне. Правый клик закроет это окно.")
        << QString::fromUtf8("В сообщении \"Тема\" появился новый (5) ответ.")
        << QString::fromUtf8(
               "Чтобы просмотреть сообщение - левый клик на этом окне. Правый клик "
               "закроет это окно.");
    QTest::newRow("gone")
        << QString::fromUtf8("Cообщение \"Тема\" удалено на сервере. Правый клик закроет это окно.")
        << QString::fromUtf8("Cообщение \"Тема\" удалено на сервере.")
        << QString::fromUtf8("Правый клик закроет это окно.");
    // The title itself holds quotes and sentence ends. Cutting at the first full stop would split
    // inside it; the summary has to run to the sentence end after the title's last quote.
    QTest::newRow("title with quotes and sentences")
        << QString::fromUtf8(
               "В сообщении \"Он сказал \"да\". И всё. \" появился новый (1) ответ. "
               "Ещё.")
        << QString::fromUtf8("В сообщении \"Он сказал \"да\". И всё. \" появился новый (1) ответ.")
        << QString::fromUtf8("Ещё.");
    QTest::newRow("empty title") << QString::fromUtf8("В \"\" есть. Клик.")
                                 << QString::fromUtf8("В \"\" есть.") << QString::fromUtf8("Клик.");
    // With nowhere to cut, the whole message is the summary and the body is empty.
    QTest::newRow("no sentence end") << QString("one line") << QString("one line") << QString();
    QTest::newRow("no quotes") << QString("First. Second. Third.") << QString("First.")
                               << QString("Second. Third.");
  }
  void splitsTheMessageIntoSummaryAndBody() {
    QFETCH(QString, message);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    const NotificationTexts texts = SplitNoticeMessage(message);
    QCOMPARE(texts.summary, summary);
    QCOMPARE(texts.body, body);
  }

  // The input mixes markup, an entity and cp1251 bytes: the first two must show literally, and the
  // bytes must decode to Cyrillic.
  void showsTextPlainFromCp1251() {
    wnd->ShowNotice("", "<b>x</b> &amp; \xCF\xF0\xE8\xE2\xE5\xF2", false);
    QCOMPARE(wnd->Memo1->toPlainText(), QString::fromUtf8("<b>x</b> &amp; Привет"));
    // Read as rich text, the first fragment would have been bold.
    QVERIFY(!wnd->Memo1->document()->firstBlock().begin().fragment().charFormat().font().bold());
  }

  // 400 characters cannot fit in five lines of the box, so the text overflows it both ways unless
  // wrapped; no scroll bar may appear, and the view must stay at the start.
  void wrapsLongTextAtTheBoxWidth() {
    std::string message;
    for (int i = 0; i < 80; ++i) message += "word ";
    wnd->ShowNotice("", message, false);
    QTextLayout* layout = wnd->Memo1->document()->firstBlock().layout();
    QVERIFY(layout->lineCount() > 5);
    for (int i = 0; i < layout->lineCount(); ++i)
      QVERIFY(layout->lineAt(i).naturalTextWidth() <= 260);
    QVERIFY(!wnd->Memo1->verticalScrollBar()->isVisible());
    QVERIFY(!wnd->Memo1->horizontalScrollBar()->isVisible());
    QCOMPARE(wnd->Memo1->verticalScrollBar()->value(), 0);  // cut at the bottom
  }

  // The box is disabled; it must still show maroon text on pale yellow.
  void keepsItsColoursWhileDisabled() {
    wnd->ShowNotice("", "MMMM WWWW ####", false);
    // A fixed pixel format keeps the colour checks independent of what the platform's grab
    // returns.
    const QImage image = wnd->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The short text does not reach the bottom right corner, so this pixel is plain background.
    QCOMPARE(QColor(image.pixel(image.width() - 2, image.height() - 2)), QColor(252, 255, 185));
    int maroon = 0, grey = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c(image.pixel(x, y));
        // A band, not one exact colour, since smoothed glyph edges blend with the background.
        if (c.red() >= 110 && c.red() <= 150 && c.green() <= 30 && c.blue() <= 30) ++maroon;
        // Counts pixels whose three channels nearly agree, as greyed-out text would have. The
        // background is not counted: its red is 252 and its blue lies 70 below its green.
        if (c.red() < 200 && qAbs(c.red() - c.green()) < 20 && qAbs(c.green() - c.blue()) < 20)
          ++grey;
      }
    }
    QVERIFY(maroon > 20);
    QCOMPARE(grey, 0);
  }

 private:
  // Created in init and deleted in cleanup, so a test must not delete it.
  THintWnd* wnd = nullptr;
  std::vector<std::string> opened;
};

QTEST_MAIN(HintTest)
#include "hint_test.moc"
