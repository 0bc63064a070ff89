// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/value_list_editor.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/cut_text_delegate.h"
#include "platform/cp1251.h"

// The grid's cells: a key too long for its column shows whole in a tooltip, and
// Tab in a value's editor leaves the grid instead of going to the next cell.
// An unsaved value shows as such while it is typed.
class TValueListEditor::CellDelegate : public CutTextTipDelegate {
 public:
  explicit CellDelegate(TValueListEditor* grid) : CutTextTipDelegate(grid), grid_(grid) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = CutTextTipDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      const int row = index.row() + 1;
      TValueListEditor* grid = grid_;
      connect(line, &QLineEdit::textChanged, grid,
              [grid, row, line](const QString& text) { grid->EditorTextChanged(row, line, text); });
      grid->EditorTextChanged(row, line, index.data(Qt::EditRole).toString());
    }
    return editor;
  }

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
    return CutTextTipDelegate::eventFilter(object, event);
  }

 protected:
  QString TipNote(const QModelIndex& index) const override {
    const int row = index.row() + 1;
    if (index.column() != kKeyColumn || !grid_->Unsaved(row)) return QString();
    return QStringLiteral("Изменено и не сохранено; пока действует «%1»")
        .arg(grid_->in_force_.value(row - 1));
  }

 private:
  TValueListEditor* grid_;
};

TValueListEditor::TValueListEditor(QWidget* parent) : QTableWidget(0, kColumns, parent) {
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  // The title row as high as the others, as in a name/value grid.
  horizontalHeader()->setFixedHeight(kRowHeight);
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
  // Whichever way a value changes: typed into its editor, or written by a load.
  connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* changed) {
    if (changed->column() == kValueColumn) ShowUnsaved(changed->row() + 1);
  });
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
  setItem(row, kKeyColumn, key_item);
  setItem(row, kValueColumn, new QTableWidgetItem(value));
  in_force_.push_back(value);
}

QString TValueListEditor::Key(int row) const {
  QTableWidgetItem* it = item(row - 1, kKeyColumn);
  return it ? it->text() : QString();
}

QString TValueListEditor::Value(int row) const {
  QTableWidgetItem* it = item(row - 1, kValueColumn);
  return it ? it->text() : QString();
}

void TValueListEditor::SetValue(int row, const QString& value) {
  if (QTableWidgetItem* it = item(row - 1, kValueColumn)) it->setText(value);
}

std::string TValueListEditor::RowValue(int row) const {
  return platform::ToCp1251(Value(row));
}

void TValueListEditor::SetRowValue(int row, const std::string& value) {
  SetValue(row, platform::FromCp1251(value));
}

void TValueListEditor::MarkInForce() {
  for (int row = 1; row <= rowCount(); ++row) {
    in_force_[row - 1] = Value(row);
    ShowUnsaved(row);
  }
  // An editor still open keeps its own text: it is compared with the new values.
  if (editing_row_) ShowUnsaved(editing_row_);
}

bool TValueListEditor::Unsaved(int row) const {
  if (row < 1 || row > in_force_.size()) return false;
  const bool editing = editing_editor_ && row == editing_row_;
  const QString& shown = editing ? editing_text_ : Value(row);
  return shown != in_force_[row - 1];
}

bool TValueListEditor::HasUnsaved() const {
  for (int row = 1; row <= rowCount(); ++row) {
    if (Unsaved(row)) return true;
  }
  return false;
}

void TValueListEditor::EditorTextChanged(int row, QWidget* editor, const QString& text) {
  editing_row_ = row;
  editing_editor_ = editor;
  editing_text_ = text;
  QFont font = editor->font();
  font.setBold(Unsaved(row));
  editor->setFont(font);
  ShowUnsaved(row);
}

void TValueListEditor::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // A committed text is in the cell by now; an abandoned one is gone.
  const int row = editor == editing_editor_ ? editing_row_ : 0;
  if (row) {
    editing_row_ = 0;
    editing_editor_ = nullptr;
    editing_text_.clear();
  }
  QTableWidget::closeEditor(editor, hint);
  if (row) ShowUnsaved(row);
}

void TValueListEditor::ShowUnsaved(int row) {
  const bool unsaved = Unsaved(row);
  for (int column : {kKeyColumn, kValueColumn}) {
    // A change to a cell under an open editor would reset the editor's text to
    // the cell's; the editor shows the mark itself meanwhile.
    if (column == kValueColumn && editing_editor_ && row == editing_row_) continue;
    QTableWidgetItem* it = item(row - 1, column);
    if (!it || it->font().bold() == unsaved) continue;
    QFont font = it->font();
    font.setBold(unsaved);
    it->setFont(font);
  }
  emit UnsavedChanged();
}

void TValueListEditor::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableWidget::currentChanged(current, previous);
  // A key cell hands the focus on to the value beside it.
  if (current.isValid() && current.column() == kKeyColumn) {
    setCurrentCell(current.row(), kValueColumn);
  }
}
