#pragma once

#include <QTableWidget>

#include "core/setup_info.h"

// A name/value grid: a fixed key column and an editable value column, under a
// title row. Rows are numbered from 1, as the parameters are.
class TValueListEditor : public QTableWidget, public ISetupGrid {
  Q_OBJECT
 public:
  explicit TValueListEditor(QWidget* parent = nullptr);

  void SetTitles(const QString& key_title, const QString& value_title);
  // Appends a row "key=value".
  void AddRow(const QString& key, const QString& value);
  QString Key(int row) const;
  QString Value(int row) const;
  void SetValue(int row, const QString& value);

  // ISetupGrid: the value text of row n in cp1251.
  std::string RowValue(int row) const override;
  void SetRowValue(int row, const std::string& value) override;

 protected:
  class CellDelegate;
  // Moves the focus on from the grid as Tab (or back as Shift+Tab) would.
  void LeaveByTab(bool forward);
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};
