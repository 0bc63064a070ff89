#include "app/value_list_editor.h"

#include <QHeaderView>

#include "platform/cp1251.h"

TValueListEditor::TValueListEditor(QWidget* parent) : QTableWidget(0, 2, parent) {
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(18);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  // The editor opens as soon as a value cell becomes current, without F2.
  setEditTriggers(QAbstractItemView::AllEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setFocusPolicy(Qt::ClickFocus);  // not a tab stop
}

void TValueListEditor::SetTitles(const QString& key_title, const QString& value_title) {
  setHorizontalHeaderLabels({key_title, value_title});
}

void TValueListEditor::AddRow(const QString& key, const QString& value) {
  int row = rowCount();
  insertRow(row);
  auto* key_item = new QTableWidgetItem(key);
  key_item->setFlags(Qt::ItemIsEnabled);  // keys are fixed labels
  setItem(row, 0, key_item);
  setItem(row, 1, new QTableWidgetItem(value));
}

QString TValueListEditor::Key(int row) const {
  QTableWidgetItem* it = item(row - 1, 0);
  return it ? it->text() : QString();
}

QString TValueListEditor::Value(int row) const {
  QTableWidgetItem* it = item(row - 1, 1);
  return it ? it->text() : QString();
}

void TValueListEditor::SetValue(int row, const QString& value) {
  if (QTableWidgetItem* it = item(row - 1, 1)) it->setText(value);
}

std::string TValueListEditor::RowValue(int row) const {
  return platform::ToCp1251(Value(row));
}

void TValueListEditor::SetRowValue(int row, const std::string& value) {
  SetValue(row, platform::FromCp1251(value));
}

void TValueListEditor::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableWidget::currentChanged(current, previous);
  // A key cell hands the focus on to the value beside it.
  if (current.isValid() && current.column() == 0) {
    setCurrentCell(current.row(), 1);
  }
}
