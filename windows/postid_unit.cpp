#include "windows/postid_unit.h"
TPostIdWnd* PostIdWnd = nullptr;
TPostIdWnd::TPostIdWnd(QWidget* parent) : QDialog(parent) {}
TPostIdWnd::~TPostIdWnd() = default;
bool TPostIdWnd::AskPostId() { return false; }
