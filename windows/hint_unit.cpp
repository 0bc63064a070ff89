#include "windows/hint_unit.h"
THintWnd* HintWnd = nullptr;
THintWnd::THintWnd(QWidget* parent) : QWidget(parent) {}
THintWnd::~THintWnd() = default;
void THintWnd::ShowNotice(std::string, std::string, bool) {}
