#include "app/value_list_editor.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "app/cut_text_delegate.h"
#include "platform/cp1251.h"

// The grid's cells: a key too long for its column shows whole in a tooltip, and
// Tab in a value's editor leaves the grid instead of going to the next cell.
class TValueListEditor::CellDelegate : public TCutTextTipDelegate {
 public:
  explicit CellDelegate(TValueListEditor* grid) : TCutTextTipDelegate(grid), grid_(grid) {}

  bool eventFilter(QObject* object, QEvent* event) override {
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor && event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
      if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        emit commitData(editor);
        // The focus goes back to the grid itself, which has its place in the
        // window's tab order; the editor has none.
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        grid_->LeaveByTab(forward);
        return true;
      }
    }
    return TCutTextTipDelegate::eventFilter(object, event);
  }

 private:
  TValueListEditor* grid_;
};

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
  setTabKeyNavigation(false);      // and Tab does not move between its cells
  setItemDelegate(new CellDelegate(this));
}

void TValueListEditor::LeaveByTab(bool forward) {
  focusNextPrevChild(forward);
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
