#pragma once

#include <QWidget>
#include <string>

// The notice window that slides up in the bottom-right corner of the screen.
class THintWnd : public QWidget {
  Q_OBJECT
 public:
  explicit THintWnd(QWidget* parent = nullptr);
  ~THintWnd() override;

  // Shows a notice: `message` is cp1251 text shown as plain text; a left click
  // opens `address` (cp1251) when `clickable`. Main thread only.
  void ShowNotice(std::string address, std::string message, bool clickable);
};

extern THintWnd* HintWnd;
