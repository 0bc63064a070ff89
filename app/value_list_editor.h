// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QStringList>
#include <QTableWidget>

#include "core/setup_info.h"

// A name/value grid: a fixed key column and an editable value column, under a
// title row. Rows are numbered from 1, as the parameters are.
class TValueListEditor : public QTableWidget, public SetupGrid {
  Q_OBJECT
 public:
  // The grid's columns.
  enum Column : int { kKeyColumn = 0, kValueColumn = 1, kColumns };

  explicit TValueListEditor(QWidget* parent = nullptr);

  // Every row as high, the title row too.
  static constexpr int kRowHeight = 18;
  // The height that shows the title row and every row without scrolling.
  int HeightForAllRows() const { return 2 * frameWidth() + (rowCount() + 1) * kRowHeight; }

  void SetTitles(const QString& key_title, const QString& value_title);
  // Appends a row "key=value".
  void AddRow(const QString& key, const QString& value);
  QString Key(int row) const;
  QString Value(int row) const;
  void SetValue(int row, const QString& value);

  // SetupGrid: the value text of row n in cp1251.
  std::string RowValue(int row) const override;
  void SetRowValue(int row, const std::string& value) override;

  // The values as they stand are the ones in force (after a load or a save).
  void MarkInForce();
  // Whether row n shows, or its open editor holds, another text than the one
  // in force; such a row is drawn in bold and its key's tooltip says so.
  bool Unsaved(int row) const;
  bool HasUnsaved() const;

 signals:
  // HasUnsaved() may have changed.
  void UnsavedChanged();

 protected:
  class CellDelegate;
  // What an open editor holds for row n, before it reaches the grid (or the
  // editor is closed without it).
  void EditorTextChanged(int row, QWidget* editor, const QString& text);
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void ShowUnsaved(int row);
  // Moves the focus on from the grid as Tab (or back as Shift+Tab) would.
  void LeaveByTab(bool forward);
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  QStringList in_force_;  // by row - 1
  int editing_row_ = 0;   // the row of the open editor, 0 for none
  QPointer<QWidget> editing_editor_;
  QString editing_text_;
};
