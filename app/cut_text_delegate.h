#pragma once

#include <QStyledItemDelegate>

// Draws cells as usual; where a cell is too narrow for its text, the tooltip
// over it shows the whole text (as plain text), and elsewhere none.
class TCutTextTipDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
};
