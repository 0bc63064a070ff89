// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The table of watched posts read and driven as the user sees it, for every
// test that looks at rows: by position in the view, or by the record a row
// belongs to. Columns are app/post_table.h's constants.

#include <QAbstractItemView>
#include <QFont>
#include <QItemSelectionModel>
#include <QString>

#include "app/post_table.h"
#include "core/post_info.h"

inline const PostTable& PostTableOf(const QAbstractItemView& view) {
  return *qobject_cast<const PostTable*>(view.model());
}

inline int RowCount(const QAbstractItemView& view) {
  return view.model()->rowCount();
}

// The text a cell shows.
inline QString CellText(const QAbstractItemModel& table, int row, int column) {
  return table.index(row, column).data().toString();
}
inline QString CellText(const QAbstractItemView& view, int row, int column) {
  return CellText(*view.model(), row, column);
}
// The text of a cell of `post`'s row; empty if it has none.
inline QString CellText(const PostTable& table, const SPostInfo& post, int column) {
  return table.Index(post, column).data().toString();
}

// The row of `post` in the view, or -1.
inline int RowOf(const QAbstractItemView& view, const SPostInfo& post) {
  const QModelIndex index = PostTableOf(view).Index(post, kPostIdColumn);
  return index.isValid() ? index.row() : -1;
}
// The record of row `row`, or null.
inline SPostInfo* RecordAt(const QAbstractItemView& view, int row) {
  return PostTableOf(view).Record(row);
}

// Selects the whole of row `row`, as a click on it does.
inline void SelectRow(QAbstractItemView& view, int row) {
  view.selectionModel()->select(view.model()->index(row, kPostIdColumn),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
inline bool IsSelected(const QAbstractItemView& view, int row) {
  return view.selectionModel()->isRowSelected(row, QModelIndex());
}
inline bool NothingSelected(const QAbstractItemView& view) {
  return !view.selectionModel()->hasSelection();
}

// Whether a cell is drawn in bold.
inline bool IsBold(const QAbstractItemView& view, int row, int column) {
  return view.model()->index(row, column).data(Qt::FontRole).value<QFont>().bold();
}
