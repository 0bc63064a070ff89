// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/postid_unit.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QValidator>
#include <algorithm>
#include <iterator>
#include <optional>

#include "core/text.h"
#include "platform/cp1251.h"
#include "platform/desktop.h"
#include "site/topic_address.h"
#include "windows/window_font.h"

TPostIdWnd* PostIdWnd = nullptr;

namespace {

// In the order of forum_numbers.
const char* const kForumTitles[] = {
    "Общий форум",
    "Новости сайта",
    "Программирование",
    "Железо и периферия",
    "Операционные системы",
    "Сети и интернет",
    "Игры",
    "Мобильные устройства",
    "Программы и утилиты",
    "Безопасность",
    "Фото и видео",
    "Музыка и кино",
    "Барахолка",
    "Курилка",
    "Вопросы по работе форума",
};
static_assert(std::size(kForumTitles) == std::size(forum_numbers));

// Rows of the forum list 13 pixels high, whatever the style would make them.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(13);
    return size;
  }
};

// Text that reaches the number box other than by a key (a paste by Ctrl+V,
// the context menu or the middle button, a drop): a whole number goes in as
// its digits typed there would; a topic's address, which a user copies from the
// browser, puts its topic number in place of the box's text; anything else is
// refused whole, and the box stays as it was. Cutting such text down to its
// digits would make a plausible wrong topic ("t=777&st=12" into 77712).
class NumberOrTopicAddress : public QValidator {
 public:
  NumberOrTopicAddress(TPostIdWnd* dialog, QObject* parent) : QValidator(parent), dialog_(dialog) {}

  State validate(QString& input, int& pos) const override {
    // The box has already taken the change: what came in lies before the
    // cursor, between what stayed of the last text at either end.
    const QString& before = accepted_;
    qsizetype start = 0;
    qsizetype kept_end = input.size() - pos;
    if (kept_end > before.size() || input.mid(pos) != before.right(kept_end)) {
      kept_end = 0;  // not an insertion at the cursor: read the whole text
      pos = static_cast<int>(input.size());
    } else {
      const qsizetype limit = std::min<qsizetype>(pos, before.size() - kept_end);
      while (start < limit && input[start] == before[start]) ++start;
    }
    const QString came = input.mid(start, pos - start).trimmed();
    if (IsDigits(came)) {
      input = input.left(start) + came + input.mid(pos);
      pos = static_cast<int>(start + came.size());
    } else if (const std::optional<TopicAddress> address =
                   ReadTopicAddress(came.toStdString(), TopicVariable())) {
      input = QString::number(address->topic);
      pos = static_cast<int>(input.size());
    } else {
      return Invalid;
    }
    accepted_ = input;
    return Acceptable;
  }

 private:
  static bool IsDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
  }
  std::string TopicVariable() const {
    return platform::FromCp1251(dialog_->topic_var).toStdString();
  }

  TPostIdWnd* dialog_;
  mutable QString accepted_;  // the box's text as last let through: digits only
};

bool IsEnter(const QKeyEvent& key) {
  return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

}  // namespace

TPostIdWnd::TPostIdWnd(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Введите ид поста"));
  setFont(SmallWindowFont());
  // Room for the controls within a 360 x 165 window with a small tool frame.
  setFixedSize(352, 139);

  // Created in tab order: Ok first, so it has the focus when the dialog opens.
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setGeometry(272, 16, 75, 25);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &TPostIdWnd::Button1Click);

  Edit1 = new QLineEdit(this);
  Edit1->setGeometry(8, 16, 257, 21);
  // Typed characters come as key events only, so the key filter sees them all.
  Edit1->setAttribute(Qt::WA_InputMethodEnabled, false);
  Edit1->installEventFilter(this);
  Edit1->setValidator(new NumberOrTopicAddress(this, Edit1));

  ComboBox1 = new QComboBox(this);
  ComboBox1->setGeometry(8, 56, 337, 21);
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setItemDelegate(new FixedHeightDelegate(ComboBox1));
  for (const char* title : kForumTitles) ComboBox1->addItem(QString::fromUtf8(title));
  // Only an item the user picks counts as chosen, never a text typed into the
  // edit part that happens to match one: drop the completer, and the combo box's
  // own look-up of the typed text when Enter is pressed or the focus leaves.
  ComboBox1->setCompleter(nullptr);
  QLineEdit* combo_edit = ComboBox1->lineEdit();
  disconnect(combo_edit, &QLineEdit::returnPressed, ComboBox1, nullptr);
  disconnect(combo_edit, &QLineEdit::editingFinished, ComboBox1, nullptr);
  // Editing the text after an item was picked leaves no item chosen, and the
  // text as it is.
  connect(combo_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (ComboBox1->currentIndex() < 0) return;
    const int cursor = ComboBox1->lineEdit()->cursorPosition();
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(text);
    ComboBox1->lineEdit()->setCursorPosition(cursor);
  });
  ComboBox1->installEventFilter(this);

  Edit2 = new QLineEdit(this);
  Edit2->setGeometry(8, 104, 337, 21);

  Label1 = new QLabel(QStringLiteral("Введите, если необходимо, номер сессии:"), this);
  Label1->move(8, 84);
  Label2 = new QLabel(QStringLiteral("Номер поста (ID):"), this);
  Label2->move(8, 1);
  Label3 = new QLabel(QStringLiteral("Выберите форум:"), this);
  Label3->move(8, 41);
  for (QLabel* label : {Label1, Label2, Label3}) {
    label->setTextFormat(Qt::PlainText);
    label->adjustSize();
  }

  setTabOrder(Button1, Edit1);
  setTabOrder(Edit1, ComboBox1);
  setTabOrder(ComboBox1, Edit2);

  platform::SetSkipTaskbar(this);
}

TPostIdWnd::~TPostIdWnd() = default;

bool TPostIdWnd::AskPostId() {
  post_id = 0;
  forum_id = 0;
  Edit1->setText(QString());
  Edit2->setText(QString());
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setEditText(QString());
  Button1->setFocus();
  // A dialog with a parent is centred over the parent's window when shown, one
  // without over the screen.
  return exec() == QDialog::Accepted;
}

void TPostIdWnd::Edit1KeyPress(QChar& key) {
  if ((key >= QLatin1Char('0') && key <= QLatin1Char('9')) || key == QChar(8)) return;
  key = QChar();
}

void TPostIdWnd::Button1Click() {
  const QString number = Edit1->text();
  if (number.isEmpty()) return;
  const int index = ComboBox1->currentIndex();
  if (index < 0 || index >= static_cast<int>(std::size(forum_numbers))) return;
  post_id = ParseIntDef(platform::ToCp1251(number), 0);
  forum_id = forum_numbers[index];
  accept();
  session = platform::ToCp1251(Edit2->text());
}

bool TPostIdWnd::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (watched == Edit1) {
      // Only what the box would insert is filtered: editing keys and shortcuts
      // (paste included) carry no printable text and pass.
      if (key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
      for (QChar c : key.text()) {
        if (!c.isPrint()) continue;
        Edit1KeyPress(c);
        if (c.isNull()) return true;
      }
    } else if (watched == ComboBox1 && IsEnter(key)) {
      // The combo box's edit part would take Enter for itself.
      Button1->click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
