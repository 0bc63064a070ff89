// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cut_text_delegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

namespace {

// Whether the style cuts the text off where it draws it: the text's room is the
// cell less its icon and the style's margins on either side.
bool TextIsCut(const QStyleOptionViewItem& cell, const QWidget* widget) {
  const QStyle* style = widget->style();
  const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget);
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  return cell.fontMetrics.horizontalAdvance(cell.text) > room.width() - 2 * margin;
}

}  // namespace

bool CutTextTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !index.isValid()) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  QStringList lines;
  if (!cell.text.isEmpty() && TextIsCut(cell, view)) lines << cell.text;
  if (const QString note = TipNote(index); !note.isEmpty()) lines << note;
  if (lines.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  // Escaped, so that a title with markup in it shows as it is.
  QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(lines.join('\n')),
                     view->viewport(), option.rect);
  return true;
}
