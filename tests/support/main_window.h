// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window's controls as a test finds them: by the object names the
// form gives them, not through the window's members.

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTreeView>
#include <stdexcept>
#include <string>

#include "app/main.h"
#include "app/value_list_editor.h"

// The child of `window` named `name`; a test that asks for one that is not
// there fails at once.
template <class Control>
Control* FindControl(const QObject& window, const char* name) {
  auto* control = window.findChild<Control*>(QString::fromLatin1(name));
  if (!control) throw std::logic_error(std::string("the window has no control ") + name);
  return control;
}

struct MainWindowControls {
  explicit MainWindowControls(const TmainWnd& window)
      : ListView1(FindControl<QTreeView>(window, "ListView1")),
        ValueListEditor1(FindControl<TValueListEditor>(window, "ValueListEditor1")),
        BitBtn1(FindControl<QPushButton>(window, "BitBtn1")),
        BitBtn2(FindControl<QPushButton>(window, "BitBtn2")),
        BitBtn3(FindControl<QPushButton>(window, "BitBtn3")),
        CancelButton(FindControl<QPushButton>(window, "CancelButton")),
        Label1(FindControl<QLabel>(window, "Label1")) {}

  QTreeView* ListView1;
  TValueListEditor* ValueListEditor1;
  QPushButton* BitBtn1;       // "Новый пост..."
  QPushButton* BitBtn2;       // "Удалить пост"
  QPushButton* BitBtn3;       // "Сохранить настройки"
  QPushButton* CancelButton;  // "Отменить", in BitBtn1's place while an add waits
  QLabel* Label1;             // the status line
};
