// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStyledItemDelegate>

// Draws cells as usual; where a cell is too narrow for its text, the tooltip
// over it shows the whole text (as plain text), and elsewhere none, unless the
// cell has a note of its own to show.
class CutTextTipDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 protected:
  // A line the cell's tooltip shows below its text, cut or not; none if empty.
  virtual QString TipNote(const QModelIndex&) const { return QString(); }
};
