// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/post_table.h"

#include <QFont>
#include <QPointer>
#include <algorithm>
#include <memory>

#include "core/text.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"

namespace {

struct Column {
  const char* caption;
  int width;
};
constexpr Column kColumns[kPostColumns] = {{"ID поста", 90},      {"Название поста", 350},
                                           {"Форум", 50},         {"Ответы", 80},
                                           {"Посл. запрос", 150}, {"Номер сессии", 250}};

// Numbers show their 32 bits read as unsigned, so a stored -1 reads 4294967295.
QString Unsigned(int32_t value) {
  return QString::fromStdString(UnsignedText(value));
}

}  // namespace

// A record's row: where it stands, and what it shows of the count and time.
class PostTable::Row final : public PostRow {
 public:
  Row(PostTable& table, SPostInfo& record, int index, uint32_t serial)
      : table_(table),
        record_(record),
        index_(index),
        replies_(record.replies),
        last_request_(record.last_request),
        serial_(serial) {}

  void ShowStored(int32_t replies, platform::DateTime last_request) override {
    // The listener hands over a count only when it grew or reads as gone; one
    // that comes back from gone has grown too.
    const bool unread = replies != 0 && (replies != replies_ || unread_);
    replies_ = replies;
    last_request_ = last_request;
    stored_ = true;
    if (unread == unread_) {
      table_.RowChanged(*this, kRepliesColumn, kLastRequestColumn);
    } else {
      table_.SetUnread(*this, unread);  // the whole row, the new cells with it
    }
  }

  std::function<void()> OpenedLater() const override {
    return [table = QPointer<PostTable>(&table_), serial = serial_] {
      if (!table) return;
      if (Row* row = table->RowBySerial(serial)) table->SetUnread(*row, false);
    };
  }

  QString Text(int column) const {
    switch (column) {
      case kPostIdColumn:
        return Unsigned(record_.post_id);
      case kTitleColumn:
        return Texts().title;
      case kForumColumn:
        return Unsigned(record_.forum_id);
      case kRepliesColumn:
        // Only the listener reports a post gone; a row made with 0 shows 0.
        return stored_ && replies_ == 0 ? QStringLiteral("<удалено>") : Unsigned(replies_);
      case kLastRequestColumn:
        return QString::fromStdString(platform::FormatDateTime(last_request_));
      case kSessionColumn:
        return Texts().session;
      default:
        return QString();
    }
  }

  const PostTable& table() const { return table_; }
  SPostInfo& record() const { return record_; }
  int index() const { return index_; }
  void set_index(int index) { index_ = index; }
  uint32_t serial() const { return serial_; }
  bool unread() const { return unread_; }
  void set_unread(bool unread) { unread_ = unread; }

 private:
  // The record's cp1251 texts on the screen, converted once, when the row is
  // first shown (they do not change after the add); rows never shown hold none.
  struct ShownTexts {
    QString title, session;
  };
  const ShownTexts& Texts() const {
    if (!texts_) {
      texts_ = std::make_unique<ShownTexts>(
          ShownTexts{platform::FromCp1251(FieldText(record_.title)),
                     platform::FromCp1251(FieldText(record_.session))});
    }
    return *texts_;
  }

  PostTable& table_;
  SPostInfo& record_;
  int index_;
  int32_t replies_;
  platform::DateTime last_request_;
  bool stored_ = false;  // the count and time came from the listener
  bool unread_ = false;
  uint32_t serial_;
  mutable std::unique_ptr<ShownTexts> texts_;
};

PostTable::PostTable(QObject* parent) : QAbstractTableModel(parent) {}

PostTable::~PostTable() = default;

int PostTable::ColumnWidth(int column) {
  return column >= 0 && column < kPostColumns ? kColumns[column].width : 0;
}

void PostTable::AppendRows(std::span<SPostInfo* const> records) {
  if (records.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(records.size()) - 1);
  rows_.reserve(rows_.size() + records.size());
  for (SPostInfo* record : records) {
    rows_.push_back(
        std::make_unique<Row>(*this, *record, static_cast<int>(rows_.size()), next_serial_++));
    record->list_item = rows_.back().get();
  }
  endInsertRows();
}

void PostTable::RemoveRow(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  beginRemoveRows(QModelIndex(), row, row);
  const bool unread = rows_[static_cast<size_t>(row)]->unread();
  rows_[static_cast<size_t>(row)]->record().list_item = nullptr;
  rows_.erase(rows_.begin() + row);
  for (size_t i = static_cast<size_t>(row); i < rows_.size(); ++i) {
    rows_[i]->set_index(static_cast<int>(i));
  }
  endRemoveRows();
  if (unread) emit UnreadCountChanged(--unread_count_);
}

void PostTable::Clear() {
  beginResetModel();
  for (const auto& row : rows_) row->record().list_item = nullptr;
  rows_.clear();
  endResetModel();
  // The end of the run, perhaps with the display gone: nothing is told.
  unread_count_ = 0;
}

SPostInfo* PostTable::Record(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<size_t>(row)]->record();
}

QModelIndex PostTable::Index(const SPostInfo& record, int column) const {
  const auto* row = dynamic_cast<const Row*>(record.list_item);
  if (!row || &row->table() != this) return QModelIndex();
  return index(row->index(), column);
}

void PostTable::MarkOpened(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  SetUnread(*rows_[static_cast<size_t>(row)], false);
}

void PostTable::SetUnread(Row& row, bool unread) {
  if (row.unread() == unread) return;
  row.set_unread(unread);
  unread_count_ += unread ? 1 : -1;
  RowChanged(row, 0, kPostColumns - 1, {Qt::DisplayRole, Qt::FontRole});
  emit UnreadCountChanged(unread_count_);
}

PostTable::Row* PostTable::RowBySerial(uint32_t serial) const {
  // Rows are made in serial order and keep it, so the search can halve.
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), serial,
                                   [](const auto& row, uint32_t s) { return row->serial() < s; });
  return it != rows_.end() && (*it)->serial() == serial ? it->get() : nullptr;
}

void PostTable::RowChanged(const Row& row, int first_column, int last_column,
                           const QList<int>& roles) {
  emit dataChanged(index(row.index(), first_column), index(row.index(), last_column), roles);
}

int PostTable::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PostTable::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kPostColumns;
}

QVariant PostTable::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return QVariant();
  const Row& row = *rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return row.Text(index.column());
    case Qt::DecorationRole:
      if (index.column() == kPostIdColumn) return row_icon_;
      return QVariant();
    case Qt::FontRole: {
      if (!row.unread()) return QVariant();
      // Only the weight: the rest comes from the view's own font.
      QFont bold;
      bold.setBold(true);
      return bold;
    }
    default:
      return QVariant();
  }
}

QVariant PostTable::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kPostColumns) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return QString::fromUtf8(kColumns[section].caption);
}
