// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The forum number kept for the n-th title of the forum list.
inline constexpr uint8_t forum_numbers[15] = {3, 4, 16, 14, 15, 17, 11, 13, 18, 19, 10, 9, 7, 6, 5};

// The dialog that asks for a post to watch.
class TPostIdWnd : public QDialog {
  Q_OBJECT
 public:
  explicit TPostIdWnd(QWidget* parent = nullptr);
  ~TPostIdWnd() override;

  // Shows the dialog modally; true when the user confirmed with Ok. Only then are
  // post_id, forum_id and session meaningful.
  bool AskPostId();

  // Key filter of Edit1: digits and backspace pass; any other character is
  // replaced by the null character, which drops it. Pasted text is not
  // filtered by keys: a whole number goes in, a topic's address gives its
  // topic number, and anything else is refused.
  void Edit1KeyPress(QChar& key);
  // The Ok button: needs a post number and a chosen forum, else does nothing.
  void Button1Click();

  int32_t post_id = 0;
  int32_t forum_id = 0;
  std::string session;  // cp1251, as typed
  // The name of the topic variable in force (grid row 1, cp1251): a pasted
  // address of the program's own form carries the topic number in it.
  std::string topic_var = "t";

  QPushButton* Button1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

extern TPostIdWnd* PostIdWnd;
