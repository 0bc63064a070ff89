// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>

#include "windows/postid_unit.h"

namespace {

// Types `text` key by key; unlike QTest::keyClicks it takes any character.
void Type(QWidget* widget, const QString& text) {
  // For Latin letters and digits the Qt key code equals the upper-case character code, so 'a' is
  // sent as Key_A. The character itself travels as the event's text, which is what the box
  // inserts.
  for (QChar c : text) {
    const auto key = Qt::Key(c.toUpper().unicode());
    QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
  }
}

// What one use of the dialog came to: the answer AskPostId gave, and whether the dialog had to be
// closed from outside.
struct Outcome {
  bool accepted;
  bool stayed_open;  // still open after the steps; closed by the test then
};

}  // namespace

// Uses the dialog as a user would. AskPostId blocks until the dialog closes, so each test hands
// its steps to Run, which plays them inside the dialog's own event loop, and checks the results
// afterwards. Values seen while the dialog is open are copied to locals first, since the next use
// clears the boxes.
class PostIdTest : public QObject {
  Q_OBJECT
 private slots:
  // The dialog is made a child of a visible main window, which it is centred over and which owns
  // it.
  void init() {
    main_window = new QWidget();
    main_window->setGeometry(150, 120, 700, 400);
    main_window->show();
    dlg = new TPostIdWnd(main_window);
  }
  // Deletes the dialog too, as its child.
  void cleanup() { delete main_window; }

  // The first use leaves the focus in the session box, so the second shows that each opening puts
  // it back on Ok and does not keep the last place.
  void okHasTheFocusWhenItOpens() {
    QWidget* first = nullptr;
    Run([&] {
      first = dlg->focusWidget();
      dlg->Edit2->setFocus();
    });
    QCOMPARE(first, static_cast<QWidget*>(dlg->Button1));
    Run([&] { first = dlg->focusWidget(); });
    QCOMPARE(first, static_cast<QWidget*>(dlg->Button1));
  }

  // Four Tabs starting at Ok must go through the three boxes and come back to Ok, which proves the
  // ring is closed. The focused widget is asked for again each time because that is where the next
  // key goes.
  void tabOrderIsOkNumberForumSession() {
    QList<QWidget*> order;
    Run([&] {
      for (int i = 0; i < 4; ++i) {
        QTest::keyClick(dlg->focusWidget(), Qt::Key_Tab);
        order << dlg->focusWidget();
      }
    });
    QCOMPARE(order, (QList<QWidget*>{dlg->Edit1, dlg->ComboBox1, dlg->Edit2, dlg->Button1}));
  }

  // Traces one edit: the typed characters leave 123, Backspace makes it 12, Home and Delete make
  // it 2, and a 9 typed to the left of that gives 92. Had Delete been ignored, the result would be
  // 192.
  void numberBoxTakesDigitsAndBackspaceOnly() {
    QString typed, edited, pasted;
    Outcome outcome = Run([&] {
      Type(dlg->Edit1, QString::fromUtf8("1a2 -+3.x,ж"));
      typed = dlg->Edit1->text();
      QTest::keyClick(dlg->Edit1, Qt::Key_Backspace);
      QTest::keyClick(dlg->Edit1, Qt::Key_Home);
      QTest::keyClick(dlg->Edit1, Qt::Key_Delete);
      QTest::keyClick(dlg->Edit1, Qt::Key_End);
      QTest::keyClick(dlg->Edit1, Qt::Key_Left);
      QTest::keyClicks(dlg->Edit1, "9");
      edited = dlg->Edit1->text();
      ChooseForum(0);
      QTest::mouseClick(dlg->Button1, Qt::LeftButton);
    });
    QCOMPARE(typed, QString("123"));
    QCOMPARE(edited, QString("92"));
    QVERIFY(outcome.accepted);
    QCOMPARE(dlg->post_id, 92);
  }

  // Ctrl+V and the context menu's paste; a drop and the middle button insert
  // the same way (the real middle click: x11_test). A whole number goes in at
  // the cursor, an address gives its topic in place of the text, anything
  // else leaves the box as it was.
  void pastedTextIsANumberOrATopicAddress_data() {
    QTest::addColumn<int>("how");  // 0 Ctrl+V, 1 context menu's paste, 2 insert
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("text");  // the box's text, "|", what follows the cursor
    // White space around the number is dropped and 77 goes in between the 5 and the 6, leaving the
    // cursor after it.
    QTest::newRow("number") << 0 << " 77\n"
                            << "5776|6";
    // The topic is 4368; the last part of the path is a post's place and must not be taken. The
    // text is replaced whole, so the cursor ends up behind it.
    QTest::newRow("Discourse, at a post") << 1 << "https://forum.example.org/t/some-title/4368/4"
                                          << "4368|";
    // Of the three numbers in the query only t names the topic.
    QTest::newRow("phpBB") << 2 << "https://forum.example.org/viewtopic.php?f=2&t=10&start=20"
                           << "10|";
    QTest::newRow("the program's own") << 0 << "t=777&st=12"
                                       << "777|";
    QTest::newRow("a phpBB post, no topic") << 0 << "https://forum.example.org/viewtopic.php?p=5"
                                            << "56|6";
    QTest::newRow("digits among other text") << 1 << QString::fromUtf8(" 7a7-7\n") << "56|6";
    QTest::newRow("a sign") << 2 << "+3"
                            << "56|6";
    QTest::newRow("letters") << 0 << QString::fromUtf8("№ 12 ж") << "56|6";
  }
  void pastedTextIsANumberOrATopicAddress() {
    QFETCH(int, how);
    QFETCH(QString, pasted);
    QFETCH(QString, text);
    QString result;
    Run([&] {
      // Starts each row from 56 with the cursor between the digits, so an insertion, a replacement
      // and a refusal all leave different results.
      QTest::keyClicks(dlg->Edit1, "56");
      QTest::keyClick(dlg->Edit1, Qt::Key_Left);
      QGuiApplication::clipboard()->setText(pasted);
      if (how == 0) QTest::keyClick(dlg->Edit1, Qt::Key_V, Qt::ControlModifier);
      if (how == 1) dlg->Edit1->paste();
      if (how == 2) dlg->Edit1->insert(pasted);
      // Shows text and cursor in one string: 5776 with the cursor before the 6 reads "5776|6".
      result = dlg->Edit1->text() + "|" + dlg->Edit1->text().mid(dlg->Edit1->cursorPosition());
    });
    QCOMPARE(result, text);
  }

  // The program's own address names the topic by the variable in force, and
  // after a paste the box edits as usual, Ok reading what it shows.
  void pastedAddressOfTheProgramUsesTheTopicVariableInForce() {
    // With this name in force, t=5 in the first address means nothing and the box stays empty,
    // while tema=4242 in the second is taken.
    dlg->topic_var = "tema";
    QString refused, taken;
    Outcome outcome = Run([&] {
      dlg->Edit1->insert("http://127.0.0.1:8931/page?act=ST&t=5&f=3");
      refused = dlg->Edit1->text();
      dlg->Edit1->insert("http://127.0.0.1:8931/page?act=ST&tema=4242&f=3&st=2");
      taken = dlg->Edit1->text();
      // 4242 loses its last digit and gains a 1, so Ok must return 4241 and not the number that
      // was pasted.
      QTest::keyClick(dlg->Edit1, Qt::Key_Backspace);
      QTest::keyClicks(dlg->Edit1, "1");
      ChooseForum(0);
      QTest::mouseClick(dlg->Button1, Qt::LeftButton);
    });
    QCOMPARE(refused, QString());
    QCOMPARE(taken, QString("4242"));
    QVERIFY(outcome.accepted);
    QCOMPARE(dlg->post_id, 4241);
  }

  void okNeedsNumberAndChosenForum_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("how");  // 0 none, 1 picked, 2 title typed, 3 picked then edited
    QTest::newRow("no number") << "" << 1;
    QTest::newRow("no forum") << "12" << 0;
    QTest::newRow("title typed, not picked") << "12" << 2;
    QTest::newRow("picked, then edited") << "12" << 3;
  }
  // Each row lacks one thing Ok needs, so after Tab, Enter and a click on Ok the dialog must still
  // be open and Run has to close it.
  void okNeedsNumberAndChosenForum() {
    QFETCH(QString, number);
    QFETCH(int, how);
    QString combo_text;
    int index = 0;
    Outcome outcome = Run([&] {
      QTest::keyClicks(dlg->Edit1, number);
      if (how == 1 || how == 3) ChooseForum(2);
      dlg->ComboBox1->setFocus();
      // The text matches an item exactly, yet only picking from the list counts as a choice.
      if (how == 2) Type(dlg->ComboBox1, dlg->ComboBox1->itemText(4));
      if (how == 3) QTest::keyClick(dlg->ComboBox1, Qt::Key_Backspace);
      // Neither leaving the box nor Enter in it may pick the item the text names.
      QTest::keyClick(dlg->ComboBox1, Qt::Key_Tab);
      dlg->ComboBox1->setFocus();
      QTest::keyClick(dlg->ComboBox1, Qt::Key_Return);
      QTest::mouseClick(dlg->Button1, Qt::LeftButton);
      combo_text = dlg->ComboBox1->currentText();
      index = dlg->ComboBox1->currentIndex();
    });
    QVERIFY(outcome.stayed_open);
    QVERIFY(!outcome.accepted);
    if (how == 2) QCOMPARE(combo_text, dlg->ComboBox1->itemText(4));
    // Backspace took the last character of the picked title, and that edit alone undoes the
    // choice: the index goes back to -1 below.
    if (how == 3) QCOMPARE(combo_text, dlg->ComboBox1->itemText(2).chopped(1));
    if (how != 1) QCOMPARE(index, -1);
  }

  void returnsNumberForumAndSession_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("session");
    QTest::addColumn<int>("post_id");
    QTest::addColumn<int>("forum_id");
    QTest::addColumn<QByteArray>("session_bytes");
    // The forum returned is the program's number for it, not the place in the list: item 0 gives
    // 3.
    QTest::newRow("first forum") << "777" << 0 << "abc" << 777 << 3 << QByteArray("abc");
    QTest::newRow("last forum") << "1" << 14 << "" << 1 << 5 << QByteArray();
    QTest::newRow("largest number") << "2147483647" << 6 << "" << 2147483647 << 11 << QByteArray();
    // One above the largest int32_t: the dialog is still accepted, but the number comes back as 0.
    QTest::newRow("number too large") << "2147483648" << 1 << "" << 0 << 4 << QByteArray();
    QTest::newRow("leading zeros") << "007" << 13 << "" << 7 << 6 << QByteArray();
    // Spaces at the ends and in the middle belong to the session and are kept.
    QTest::newRow("session as typed") << "5" << 3 << "  a b " << 5 << 14 << QByteArray("  a b ");
    // Seven characters give seven bytes; the euro sign is 0x88 in cp1251.
    QTest::newRow("session in cp1251") << "5" << 3 << QString::fromUtf8("сессия€") << 5 << 14
                                       << QByteArray("\xF1\xE5\xF1\xF1\xE8\xFF\x88");
  }
  void returnsNumberForumAndSession() {
    QFETCH(QString, number);
    QFETCH(int, item);
    QFETCH(QString, session);
    Outcome outcome = Run([&] {
      QTest::keyClicks(dlg->Edit1, number);
      ChooseForum(item);
      Type(dlg->Edit2, session);
      QTest::mouseClick(dlg->Button1, Qt::LeftButton);
    });
    QVERIFY(outcome.accepted);
    // QTEST compares with the column of that name in the current row and needs the same type,
    // hence the conversions to int and QByteArray.
    QTEST(int(dlg->post_id), "post_id");
    QTEST(int(dlg->forum_id), "forum_id");
    QTEST(QByteArray::fromStdString(dlg->session), "session_bytes");
  }

  void enterInAnyBoxPressesOk_data() {
    QTest::addColumn<int>("box");
    QTest::newRow("number") << 0;
    QTest::newRow("forum") << 1;
    QTest::newRow("session") << 2;
    QTest::newRow("ok button") << 3;
  }
  void enterInAnyBoxPressesOk() {
    QFETCH(int, box);
    Outcome outcome = Run([&] {
      QTest::keyClicks(dlg->Edit1, "42");
      ChooseForum(14);
      QWidget* boxes[] = {dlg->Edit1, dlg->ComboBox1, dlg->Edit2, dlg->Button1};
      boxes[box]->setFocus();
      // The forum box gets the keypad's Enter and the others the main Return, so both keys are
      // covered.
      QTest::keyClick(boxes[box], box == 1 ? Qt::Key_Enter : Qt::Key_Return);
    });
    QVERIFY(!outcome.stayed_open);
    QVERIFY(outcome.accepted);
    QCOMPARE(dlg->post_id, 42);
    QCOMPARE(dlg->forum_id, 5);
  }

  // Number and forum are filled in, so only the way of closing can make the answer false.
  void closeBoxGivesFalse() {
    Outcome outcome = Run([&] {
      QTest::keyClicks(dlg->Edit1, "42");
      ChooseForum(0);
      dlg->close();
    });
    QVERIFY(!outcome.accepted);
    QVERIFY(!outcome.stayed_open);
  }

  void eachUseStartsEmpty() {
    Run([&] {
      QTest::keyClicks(dlg->Edit1, "42");
      ChooseForum(3);
      QTest::keyClicks(dlg->Edit2, "s");
      QTest::mouseClick(dlg->Button1, Qt::LeftButton);
    });
    // The results stay readable after the dialog closes, until the next use.
    QCOMPARE(dlg->post_id, 42);
    QString number, combo, session;
    // Start values that differ from the expected ones, so steps that never ran could not pass.
    int index = 0, post_id = -1, forum_id = -1;
    Run([&] {
      number = dlg->Edit1->text();
      combo = dlg->ComboBox1->currentText();
      index = dlg->ComboBox1->currentIndex();
      session = dlg->Edit2->text();
      post_id = dlg->post_id;
      forum_id = dlg->forum_id;
    });
    QVERIFY(number.isEmpty() && combo.isEmpty() && session.isEmpty());
    QCOMPARE(index, -1);
    QCOMPARE(post_id, 0);
    QCOMPARE(forum_id, 0);
  }

  // Opens the dialog twice with the main window moved in between, so a position worked out only
  // once would fail. The horizontal and vertical offsets together may come to 60 pixels.
  void isCentredOverTheMainWindow() {
    QPoint centre;
    Run([&] { centre = dlg->frameGeometry().center(); });
    QVERIFY2((centre - main_window->frameGeometry().center()).manhattanLength() <= 60,
             qPrintable(QString("%1,%2").arg(centre.x()).arg(centre.y())));
    main_window->move(20, 30);
    Run([&] { centre = dlg->frameGeometry().center(); });
    QVERIFY((centre - main_window->frameGeometry().center()).manhattanLength() <= 60);
  }

 private:
  // Queues the steps before AskPostId blocks, so they run as soon as its event loop starts. If the
  // window never becomes active the steps are skipped, but the dialog is still closed, so the test
  // cannot hang.
  Outcome Run(const std::function<void()>& steps) {
    bool stayed_open = false;
    QTimer::singleShot(0, dlg, [&] {
      // Focus moves, and the box's reactions to it, need an active window.
      if (QTest::qWaitForWindowActive(dlg)) steps();
      stayed_open = dlg->isVisible();
      if (stayed_open) dlg->close();
    });
    const bool accepted = dlg->AskPostId();
    return {accepted, stayed_open};
  }

  // Picks an item the way a user does: open the list and click the item.
  void ChooseForum(int item) {
    // A check that fails here records the failure and returns from this helper only; the caller's
    // steps go on.
    QComboBox* combo = dlg->ComboBox1;
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    const QModelIndex index = view->model()->index(item, 0);
    // An item scrolled out of sight has no place in the viewport to click, so it is brought into
    // view first.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(combo->currentIndex(), item);
  }

  QWidget* main_window = nullptr;
  // Owned by main_window.
  TPostIdWnd* dlg = nullptr;
};

QTEST_MAIN(PostIdTest)
#include "postid_test.moc"
