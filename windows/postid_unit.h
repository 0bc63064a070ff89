#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

// The dialog that asks for a post to watch.
class TPostIdWnd : public QDialog {
  Q_OBJECT
 public:
  explicit TPostIdWnd(QWidget* parent = nullptr);
  ~TPostIdWnd() override;

  // Shows the dialog modally; true when the user confirmed with Ok. Only then are
  // post_id, forum_id and session meaningful.
  bool AskPostId();

  int32_t post_id = 0;
  int32_t forum_id = 0;
  std::string session;  // cp1251, as typed
};

extern TPostIdWnd* PostIdWnd;
