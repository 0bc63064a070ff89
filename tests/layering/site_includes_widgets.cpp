// SPDX-License-Identifier: GPL-3.0-or-later
// Built as a source of a library that links site: no widgets below the windows,
// not even by the long include path.
#include <QtWidgets/QWidget>

unsigned long WidgetSize() {
  return sizeof(QWidget);
}
