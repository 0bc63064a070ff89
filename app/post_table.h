// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <memory>
#include <span>
#include <vector>

#include "core/post_info.h"

// The columns of the table of watched posts, in order.
enum PostColumn : int {
  kPostIdColumn = 0,   // "ID поста"
  kTitleColumn,        // "Название поста"
  kForumColumn,        // "Форум"
  kRepliesColumn,      // "Ответы"
  kLastRequestColumn,  // "Посл. запрос"
  kSessionColumn,      // "Номер сессии"
  kPostColumns
};

// The table of watched posts over the records themselves: one row per record
// it is given, in order, and each record's list_item is its row. A cell's text
// is made when the view asks for it, so a row costs what it holds, not what it
// shows; data() alone decides how a row looks.
//
// Main thread only. The rows read a record's fixed fields (its number, forum,
// title and session) and keep their own copy of the count and time, which
// change only when the listener's notification step hands them over.
//
// A row whose count grew since the user last opened its topic is unread, and
// drawn in bold, until it is opened; a topic taken as gone has nothing to read.
// This lives in the rows only, for the run.
class PostTable : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit PostTable(QObject* parent = nullptr);
  // Leaves the records alone: they may be gone already.
  ~PostTable() override;

  static int ColumnWidth(int column);
  // The picture every row shows in its first cell.
  void SetRowIcon(const QIcon& icon) { row_icon_ = icon; }

  // Rows for `records` at the end, in one insertion.
  void AppendRows(std::span<SPostInfo* const> records);
  void AppendRow(SPostInfo* record) { AppendRows({&record, 1}); }
  // Takes out row `row`; its record is left without one.
  void RemoveRow(int row);
  // Takes out every row, before the records go.
  void Clear();

  // The record of row `row`, or null.
  SPostInfo* Record(int row) const;
  // The cell of `record`'s row in `column`; invalid if it has no row here.
  QModelIndex Index(const SPostInfo& record, int column) const;

  // The user opened row `row`'s topic: it is read.
  void MarkOpened(int row);
  // How many rows are unread.
  int UnreadCount() const { return unread_count_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 signals:
  // The number of unread rows changed (not sent by Clear()).
  void UnreadCountChanged(int count);

 private:
  class Row;
  void RowChanged(const Row& row, int first_column, int last_column,
                  const QList<int>& roles = {Qt::DisplayRole});
  void SetUnread(Row& row, bool unread);
  // The row that was given `serial` when made, or null once it is gone.
  Row* RowBySerial(uint32_t serial) const;

  std::vector<std::unique_ptr<Row>> rows_;
  QIcon row_icon_;
  // Tells rows apart over the run, also a new row made where a removed one was.
  uint32_t next_serial_ = 0;
  int unread_count_ = 0;
};
