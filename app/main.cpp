// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "app/add_command.h"
#include "app/cut_text_delegate.h"
#include "app/pictures.h"
#include "app/post_table.h"
#include "app/program_run.h"
#include "app/unread_files.h"
#include "app/value_list_editor.h"
#include "core/data_lock.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/datetime.h"
#include "platform/desktop.h"
#include "platform/message_box.h"
#include "platform/tray_icon.h"
#include "site/browser.h"
#include "site/checker_failure.h"
#include "site/http_client.h"
#include "site/topic_url.h"
#include "windows/postid_unit.h"
#include "windows/screen_fit.h"

bool exit_requested = false;
TmainWnd* mainWnd = nullptr;

namespace {

// The form's layout, in pixels.
// The form's font is this high throughout.
constexpr int kFontPixels = 11;
// Where the window first stands, and its client area: the form's outer 864 × 664
// less the frame, which is the window manager's.
constexpr int kLeft = 240, kTop = 110, kClientWidth = 856, kClientHeight = 630;
// The table's share of the height at first; the splitter's bar moves it.
constexpr int kListHeight = 425;
constexpr int kSplitterWidth = 3;
// The lower panel at first. The anchors below keep each control's distance
// from the panel's edges as the form has it at this size.
constexpr int kBoxWidth = kClientWidth;
constexpr int kBoxHeight = kClientHeight - kListHeight - kSplitterWidth;
// Neither the table nor the grid gets smaller than the form allows.
constexpr QSize kListMinimum{447, 97};
constexpr QSize kGridMinimum{439, 94};
// Every picture of a button or a row.
constexpr QSize kIconSize{16, 16};
// The grid at the panel's left side, below its frame; its height follows the
// panel's, and where the panel is narrower than the form's, so does its width.
constexpr QRect kGridAt{2, 15, 692, 185};
constexpr int kGridBottomGap = kBoxHeight - kGridAt.top() - kGridAt.height();
// The key column at least this wide, and as wide as the longest key needs; the
// value column takes the rest.
constexpr int kKeyColumnWidth = 233;
// The panel no narrower than the grid at its least with the buttons beside it.
constexpr int kBoxMinWidth =
    kGridAt.left() + kGridMinimum.width() + (kBoxWidth - kGridAt.right() - 1);
// The add and delete buttons keep to the panel's top right corner, the save
// button to its bottom right.
constexpr QRect kBitBtn1At{720, 16, 107, 25};
constexpr QRect kBitBtn2At{720, 48, 107, 25};
constexpr QRect kBitBtn3At{703, 169, 145, 25};
// The status line below the delete button, as wide as the save button; as the
// panel grows it ends this far above the save button, and keeps one line at least.
constexpr QRect kLabel1At{703, 80, 145, 80};
constexpr int kLabel1GapAboveBitBtn3 = 6;
constexpr int kLabel1MinHeight = 14;

// How often, and how long, a window just shown looks for the frame around it.
constexpr std::chrono::milliseconds kFrameWatchStep{50};
constexpr int kFrameWatchSteps = 40;

// How long the status line says that the settings were saved.
constexpr std::chrono::milliseconds kSaveConfirmation{4000};

const QString kCaption = QStringLiteral("нитеглаз");

const QString kFirstRunLead = QStringLiteral(
    "Укажите адрес скрипта-чекера (строка 6) и адрес форума (строка 11), затем «Сохранить "
    "настройки»");

// A line of the status line begins with a capital, as a sentence does.
QString Sentence(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

// Draws the cell borders that a report view with grid lines has; a title too
// long for its cell shows whole in a tooltip.
class GridLinesDelegate : public CutTextTipDelegate {
 public:
  using CutTextTipDelegate::CutTextTipDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    CutTextTipDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(option.palette.color(QPalette::Mid));
    const QRect r = option.rect;
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->drawLine(r.topRight(), r.bottomRight());
    painter->restore();
  }
};

}  // namespace

QString NewRepliesHint(int topics) {
  // "в 1 теме", "в 21 теме", but "в 11 темах", "в 2 темах", "в 5 темах".
  return QStringLiteral("нитеглаз: новые ответы в %1 %2")
      .arg(topics)
      .arg(TakesFormForOne(topics) ? QStringLiteral("теме") : QStringLiteral("темах"));
}

TmainWnd::TmainWnd(ProgramRun& run, QWidget* parent) : QWidget(parent), run_(run) {
  CreateComponents();
}

TmainWnd::~TmainWnd() {
  add_->Cancel();
  // The rows go before the records they show: what is left of the list is
  // freed with the data, before the widgets go, and a window still shown
  // lays its table out once more as it is hidden.
  table_->Clear();
  FormDestroy();
  // The grid outlives this part of the window: an editor it closes as the
  // window goes must not reach back into it.
  ValueListEditor1->disconnect(this);
}

void TmainWnd::CreateComponents() {
  setWindowTitle(kCaption);
  QFont form_font = font();
  form_font.setPixelSize(kFontPixels);
  setFont(form_font);
  // The form's size first, so that the splitter shares it out as the form does;
  // PlaceOnScreen fits it into the screen at the end.
  resize(kClientWidth, kClientHeight);

  for (int i = 0; i < kTrayFrames; ++i) ImageList1.push_back(TrayFrame(i));

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  N1 = PopupMenu1->addAction(QStringLiteral("Выход"));
  N1->setObjectName(QStringLiteral("N1"));
  connect(N1, &QAction::triggered, this, [this] { N1Click(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setHandleWidth(kSplitterWidth);
  Splitter1->setChildrenCollapsible(false);
  layout->addWidget(Splitter1);

  CreateTable();
  CreateLowerPanel();
  Splitter1->addWidget(ListView1);
  Splitter1->addWidget(GroupBox1);
  // The panel as high as the form has it, or higher where the grid needs more
  // to show all its rows; the table gives up that much.
  box_height_ =
      std::max(kBoxHeight, kGridAt.top() + ValueListEditor1->HeightForAllRows() + kGridBottomGap);
  Splitter1->setSizes({kClientHeight - kSplitterWidth - box_height_, box_height_});
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);
  // The grid is no tab stop, but Tab leaves it for the control after it.
  setTabOrder(ListView1, ValueListEditor1);
  setTabOrder(ValueListEditor1, BitBtn1);
  setTabOrder(BitBtn1, BitBtn2);
  setTabOrder(BitBtn2, BitBtn3);

  Http = std::make_unique<HttpClient>();
  add_ = std::make_unique<AddCommand>(
      *this, [this](std::unique_ptr<SPostInfo> record) { AddAnswered(std::move(record)); });
  connect(add_.get(), &AddCommand::Started, this, [this] { AddStarted(); });
  connect(add_.get(), &AddCommand::Asking, this, [this] { UpdateStatusLine(); });
  connect(add_.get(), &AddCommand::Ended, this, [this] { AddEnded(); });
  connect(add_.get(), &AddCommand::Refused, this, [this](int32_t post_id, const QString& reason) {
    add_refusal_ = QStringLiteral("Пост %1 не добавлен: %2").arg(post_id).arg(reason);
    UpdateStatusLine();
  });
  cancel_key_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  cancel_key_->setEnabled(false);
  connect(cancel_key_, &QShortcut::activated, this, [this] { CancelAdd(); });
  CreateTray();
  platform::SetSkipTaskbar(this);
  PlaceOnScreen();

  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // The session manager asks at log-off whether we may end: only after "Выход".
    connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
      if (!exit_requested) {
        manager.cancel();
        hide();
      }
    });
  }
}

void TmainWnd::CreateTable() {
  ListView1 = new QTreeView(Splitter1);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  table_ = new PostTable(ListView1);
  table_->SetRowIcon(ImageList1.value(0));
  ListView1->setModel(table_);
  connect(table_, &PostTable::UnreadCountChanged, this, [this] {
    UpdateTrayHint();
    UpdateCaption();
  });
  ListView1->setRootIsDecorated(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setItemsExpandable(false);
  ListView1->setAllColumnsShowFocus(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setItemDelegate(new GridLinesDelegate(ListView1));
  ListView1->setIconSize(kIconSize);
  ListView1->setMinimumSize(kListMinimum);
  ListView1->setFrameShape(QFrame::Box);
  ListView1->setFrameShadow(QFrame::Plain);
  ListView1->header()->setStretchLastSection(false);
  ListView1->header()->setSectionsMovable(false);
  // The selection stays visible when the table loses the focus.
  QPalette list_palette = ListView1->palette();
  for (auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
    list_palette.setColor(QPalette::Inactive, role, list_palette.color(QPalette::Active, role));
  }
  ListView1->setPalette(list_palette);
  connect(ListView1, &QAbstractItemView::doubleClicked, this, [this] { ListView1DblClick(); });
}

void TmainWnd::CreateLowerPanel() {
  GroupBox1 = new QGroupBox(Splitter1);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setFlat(false);
  GroupBox1->installEventFilter(this);

  ValueListEditor1 = new TValueListEditor(GroupBox1);
  ValueListEditor1->setObjectName(QStringLiteral("ValueListEditor1"));
  ValueListEditor1->setGeometry(kGridAt);
  ValueListEditor1->setMinimumSize(kGridMinimum);
  ValueListEditor1->SetTitles(QStringLiteral("Название параметра"),
                              QStringLiteral("Значение параметра"));
  FillGridDefaults();
  // The longest key whole, as the grid's cells draw it (their margins on either
  // side, and the grid line).
  int key_width = kKeyColumnWidth;
  const int margin = ValueListEditor1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
  for (int row = 1; row <= kSetupRows; ++row) {
    const int text = ValueListEditor1->fontMetrics().horizontalAdvance(ValueListEditor1->Key(row));
    key_width = std::max(key_width, text + 4 * margin + 1);
  }
  ValueListEditor1->setColumnWidth(TValueListEditor::kKeyColumn, key_width);
  ValueListEditor1->horizontalHeader()->setStretchLastSection(true);

  BitBtn1 = new QPushButton(ButtonIcon(ButtonPicture::kNewPost), QStringLiteral("Новый пост..."),
                            GroupBox1);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(kBitBtn1At);
  BitBtn2 = new QPushButton(ButtonIcon(ButtonPicture::kDeletePost), QStringLiteral("Удалить пост"),
                            GroupBox1);
  BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
  BitBtn2->setGeometry(kBitBtn2At);
  BitBtn3 = new QPushButton(ButtonIcon(ButtonPicture::kSaveSettings),
                            QStringLiteral("Сохранить настройки"), GroupBox1);
  BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
  BitBtn3->setGeometry(kBitBtn3At);
  CancelButton = new QPushButton(QStringLiteral("Отменить"), GroupBox1);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setGeometry(kBitBtn1At);
  CancelButton->setToolTip(QStringLiteral("Не ждать ответа сайта (Esc)"));
  CancelButton->hide();
  for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3, CancelButton}) {
    button->setIconSize(kIconSize);
    button->setAutoDefault(false);
  }
  Label1 = new QLabel(GroupBox1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setGeometry(kLabel1At);
  Label1->hide();
  save_confirmation_ = new QTimer(this);
  save_confirmation_->setObjectName(QStringLiteral("save_confirmation"));
  save_confirmation_->setSingleShot(true);
  save_confirmation_->setInterval(kSaveConfirmation);
  connect(save_confirmation_, &QTimer::timeout, this, [this] { UpdateStatusLine(); });
  connect(ValueListEditor1, &TValueListEditor::UnsavedChanged, this,
          [this] { UpdateSaveButton(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { CancelAdd(); });
}

void TmainWnd::FillGridDefaults() {
  for (int row = 1; row <= kSetupRows; ++row) {
    ValueListEditor1->AddRow(QString::fromUtf8(SetupRowKey(row)),
                             QString::fromUtf8(SetupRowDefault(row)));
  }
}

void TmainWnd::CreateTray() {
  TrayIcon2 = new platform::TTrayIcon(this);
  TrayIcon2->setObjectName(QStringLiteral("TrayIcon2"));
  TrayIcon2->SetHint(TrayHint());
  TrayIcon2->SetPopupMenu(PopupMenu1);
  TrayIcon2->SetIcons(ImageList1);
  TrayIcon2->SetIconIndex(kTrayFrames - 1);
  TrayIcon2->SetAnimateInterval(std::chrono::milliseconds(200));
  TrayIcon2->SetAnimate(true);
  TrayIcon2->HideOnMinimize(this);
  connect(TrayIcon2, &platform::TTrayIcon::mouseUp, this,
          [this](Qt::MouseButton button) { TrayIcon2MouseUp(button); });
  TrayIcon2->Show();
}

QString TmainWnd::TrayHint() const {
  QStringList lines;
  if (const int unread = table_->UnreadCount()) lines << NewRepliesHint(unread);
  lines << UnreadFileLines(*this);
  const QStringList reach = CheckerReachLines();
  if (!reach.isEmpty()) lines << QStringLiteral("нитеглаз: ") + reach.join(QLatin1Char('\n'));
  if (lines.isEmpty()) return QStringLiteral("Щёлкните мышкой, чтобы открыть нитеглаз");
  return lines.join(QLatin1Char('\n'));
}

// Every question of a pass failed: since when, and why. Some failed: how many,
// and why the first did.
QStringList TmainWnd::CheckerReachLines() const {
  if (unreachable_since_) {
    QStringList lines{
        QStringLiteral("нет связи с сайтом форума с %1")
            .arg(QString::fromStdString(platform::FormatDateTime(*unreachable_since_)))};
    if (!failure_reason_.isEmpty()) lines << failure_reason_;
    return lines;
  }
  if (failed_ == 0) return {};
  return {QString::fromStdString(UnansweredTopicsText(failed_, asked_)) + QStringLiteral(": ") +
          failure_reason_};
}

void TmainWnd::UpdateCaption() {
  const int unread = table_->UnreadCount();
  setWindowTitle(unread ? QStringLiteral("%1 (%2)").arg(kCaption).arg(unread) : kCaption);
}

void TmainWnd::UpdateTrayHint() {
  // The component keeps it until its icon exists, which may be once a tray is there.
  TrayIcon2->SetHint(TrayHint());
}

void TmainWnd::UpdateSaveButton() {
  // The caption fills the button already: the picture carries the mark.
  const bool unsaved = ValueListEditor1->HasUnsaved();
  BitBtn3->setIcon(ButtonIcon(unsaved || setup_unwritten_ ? ButtonPicture::kSaveSettingsUnsaved
                                                          : ButtonPicture::kSaveSettings));
  BitBtn3->setToolTip(unsaved ? QStringLiteral("Есть несохранённые изменения")
                      : setup_unwritten_
                          ? QStringLiteral("Настройки действуют, но не записаны на диск")
                          : QString());
}

void TmainWnd::CheckerUnreachable(std::optional<platform::DateTime> since) {
  unreachable_since_ = since;
  // Reached again: the failures of the passes before say nothing of this one.
  if (!since) CheckerFailures(0, 0, std::string());
  UpdateTrayHint();
  UpdateStatusLine();
}

void TmainWnd::CheckerFailures(size_t failed, size_t asked, const std::string& first_reason) {
  failed_ = failed;
  asked_ = asked;
  failure_reason_ = failed ? QString::fromStdString(first_reason) : QString();
  UpdateTrayHint();
  UpdateStatusLine();
}

void TmainWnd::StyleControls() {
  // Each fills its whole area before it paints, so nothing shows through; Qt
  // already paints every widget through a back buffer.
  for (QWidget* control : std::initializer_list<QWidget*>{ListView1, ValueListEditor1, GroupBox1}) {
    control->setAutoFillBackground(true);
  }
}

void TmainWnd::CreateColumns() {
  // The captions are the table's; the widths are set here, on the view.
  // The last column takes what the others leave, so that at the form's width
  // every caption shows without scrolling sideways.
  for (int i = 0; i < kPostColumns - 1; ++i) {
    ListView1->setColumnWidth(i, PostTable::ColumnWidth(i));
  }
  ListView1->header()->setStretchLastSection(true);
}

void TmainWnd::FormCreate() {
  // data_lock is a process-wide object that exists from the start; the settings
  // loader below already takes it.
  StyleControls();
  CreateColumns();

  if (LoadSetup(*this, *ValueListEditor1) != kFileOk) {
    if (SaveSetup(*this, *ValueListEditor1) != kFileOk) {
      platform::ShowErrorBox(QStringLiteral("Ошибка записи на диск"));
      terminate_requested_ = true;
    }
  }
  ValueListEditor1->MarkInForce();
  UpdateStatusLine();  // a first run's lead

  // One insertion for all rows: adding 10 000 rows one by one costs a model
  // update each.
  if (LoadPosts(*this) == kFileOk) table_->AppendRows({post_list.begin(), post_list.end()});

  // A file that could not be read, and where it is kept, is said at once.
  UpdateTrayHint();
  UpdateStatusLine();

  // With nothing to read or write the parameters, the program is about to end:
  // no listener is started that the end would have to stop.
  if (!terminate_requested_) run_.StartListener();
}

SPostInfo* TmainWnd::SelectedRecord(int* row) const {
  const QModelIndexList selected = ListView1->selectionModel()->selectedRows();
  if (selected.isEmpty()) return nullptr;
  if (row) *row = selected.first().row();
  return table_->Record(selected.first().row());
}

void TmainWnd::AddPostRow(SPostInfo* record) {
  table_->AppendRow(record);
}

void TmainWnd::UpdateStatusLine() {
  const QString text = StatusText();
  Label1->setText(text);
  Label1->setVisible(!text.isEmpty());
}

// One message at a time, the most urgent first: the add command's wait (the
// user has just asked for it), why the last add failed, a file that start-up
// could not read (the user must learn where it is kept), the checker's reach,
// a save just done, what a first run must set.
QString TmainWnd::StatusText() const {
  if (add_->Pending()) return add_->WaitingFor();
  if (!add_refusal_.isEmpty()) return add_refusal_;
  if (const QStringList unread_files = UnreadFileLines(*this); !unread_files.isEmpty()) {
    return unread_files.join(QLatin1Char('\n'));
  }
  if (const QStringList reach = CheckerReachLines(); !reach.isEmpty()) {
    return Sentence(reach.join(QLatin1Char('\n')));
  }
  if (save_confirmation_->isActive()) return QStringLiteral("Настройки сохранены");
  if (NeedsForumAddresses(SSetupInfo)) return kFirstRunLead;
  return QString();
}

bool TmainWnd::AddPending() const {
  return add_->Pending();
}

void TmainWnd::BitBtn1Click() {
  // One command at a time, and none once the program is ending.
  if (add_->Pending() || closing_ || !PostIdWnd) return;
  CommandBegins();
  // The example host does not exist: no use waiting for it. The status line
  // says what to set.
  if (NeedsForumAddresses(SSetupInfo)) return;
  add_->Start(*PostIdWnd, *Http);
}

void TmainWnd::CommandBegins() {
  if (add_refusal_.isEmpty()) return;
  add_refusal_.clear();
  UpdateStatusLine();
}

void TmainWnd::AddStarted() {
  add_focus_ = QApplication::focusWidget();
  for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3}) button->setEnabled(false);
  // In the place of the add button, where the pointer is.
  BitBtn1->hide();
  CancelButton->show();
  cancel_key_->setEnabled(true);
  add_moved_focus_ = QApplication::focusWidget();
  setCursor(Qt::WaitCursor);
}

void TmainWnd::AddEnded() {
  cancel_key_->setEnabled(false);
  CancelButton->hide();
  BitBtn1->show();
  for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3}) button->setEnabled(true);
  unsetCursor();
  UpdateStatusLine();
  // Back to where it was, unless the user has put it elsewhere meanwhile.
  if (add_focus_ && QApplication::focusWidget() == add_moved_focus_) add_focus_->setFocus();
  add_focus_ = add_moved_focus_ = nullptr;
}

void TmainWnd::AddAnswered(std::unique_ptr<SPostInfo> record) {
  SPostInfo* added = record.release();
  AddPostRow(added);
  {
    std::lock_guard lock(data_lock);
    post_list.push_back(added);
  }
  SaveUserChange([this] { return SavePosts(*this); });
}

void TmainWnd::CancelAdd() {
  add_->Cancel();
}

void TmainWnd::BitBtn2Click() {
  if (add_->Pending()) return;  // no other command while the add command waits
  CommandBegins();
  int row = -1;
  SPostInfo* record = SelectedRecord(&row);
  if (!record) return;
  // The row goes first, so that it never shows a freed record.
  table_->RemoveRow(row);
  {
    std::lock_guard lock(data_lock);
    post_list.remove(record);
    delete record;
  }
  ListView1->clearSelection();
  // At once, not only at exit: after a crash the deleted post would come back.
  SaveUserChange([this] { return SavePosts(*this); });
}

void TmainWnd::BitBtn3Click() {
  if (add_->Pending()) return;  // no other command while the add command waits
  CommandBegins();
  // The grid's values are in force from here on, whether or not the file takes them.
  const bool saved = SaveUserChange([this] { return SaveSetup(*this, *ValueListEditor1); });
  setup_unwritten_ = !saved;
  ValueListEditor1->MarkInForce();
  if (saved) {
    save_confirmation_->start();
  } else {
    save_confirmation_->stop();
  }
  UpdateStatusLine();
  // New settings take effect now, not once the listener's old wait is over.
  run_.SettingsSaved();
}

bool TmainWnd::SaveUserChange(const std::function<int()>& save) {
  // After the close the list is gone from memory: a save would empty the file.
  if (run_.PostsFreed()) return false;
  // The change stays in force in memory, so a later save can still keep it;
  // but the user must not believe it is on disk.
  const int code = save();
  // The save may have kept a copy of a file that start-up could not read.
  UpdateTrayHint();
  UpdateStatusLine();
  if (code != kFileOk && code != kFileNothing) {
    platform::ShowErrorBox(QStringLiteral("Ошибка записи на диск"));
    return false;
  }
  return true;
}

void TmainWnd::ListView1DblClick() {
  if (add_->Pending()) return;  // no other command while the add command waits
  CommandBegins();
  int row = -1;
  const SPostInfo* record = SelectedRecord(&row);
  if (!record) return;
  {
    std::lock_guard lock(data_lock);
    OpenInBrowser(TopicUrl(*record, SSetupInfo));
  }
  table_->MarkOpened(row);
}

void TmainWnd::TrayIcon2MouseUp(Qt::MouseButton) {
  RestoreFromTray();
}

void TmainWnd::RestoreFromTray() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  // A window hidden while maximised comes back maximised.
  if (windowState() & Qt::WindowMaximized) {
    showMaximized();
  } else {
    showNormal();
  }
  raise();
  activateWindow();
}

void TmainWnd::N1Click() {
  if (closing_) return;
  exit_requested = true;
  close();
}

void TmainWnd::closeEvent(QCloseEvent* event) {
  bool CanClose = false;
  FormCloseQuery(CanClose);
  if (!CanClose) {
    event->ignore();
    return;
  }
  event->accept();
  FormClose();
}

void TmainWnd::FormCloseQuery(bool& CanClose) {
  CanClose = exit_requested;
  hide();
  if (!exit_requested) return;
  EndCommands();
  run_.StopListener();
}

void TmainWnd::EndCommands() {
  closing_ = true;
  add_->Cancel();
}

void TmainWnd::FormClose() {
  run_.SaveAndFreePosts();
  QCoreApplication::quit();
}

void TmainWnd::FreePosts() {
  // The rows go first, so that none shows a freed record.
  table_->Clear();
  for (SPostInfo* record : post_list) delete record;
  post_list.clear();
}

void TmainWnd::PlaceOnScreen() {
  // No smaller than the table and the whole panel at their least.
  setMinimumSize(std::max(kListMinimum.width(), kBoxMinWidth),
                 kListMinimum.height() + kSplitterWidth + box_height_);
  QRect wanted(kLeft, kTop, kClientWidth, kClientHeight);
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    // The window manager's frame is not known before the window is shown; it is
    // taken into account once it is (event()).
    wanted = FitOnScreen(wanted.translated(primary->geometry().topLeft()), QMargins(),
                         minimumSize(), primary->availableGeometry());
  }
  move(wanted.topLeft());
  resize(wanted.size());
}

bool TmainWnd::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Once the window manager has put its frame around the window, the frame too
  // must fit into the screen's area; the toolkit learns the frame a moment after
  // the window is shown, and tells no one. Once only, so that the user's own
  // moves and sizes stay.
  if (event->type() == QEvent::Show && !frame_fitted_ && !frame_watch_) {
    frame_watch_ = new QTimer(this);
    frame_watch_->setInterval(kFrameWatchStep);
    connect(frame_watch_, &QTimer::timeout, this, [this, steps = 0]() mutable {
      const bool framed = frameGeometry() != geometry();
      if (framed) KeepOnScreen(this);
      if (framed || ++steps >= kFrameWatchSteps) {
        frame_fitted_ = true;
        frame_watch_->deleteLater();
        frame_watch_ = nullptr;
      }
    });
    frame_watch_->start();
  }
  return handled;
}

void TmainWnd::FormDestroy() {
  // data_lock lives as long as the process; nothing is left to free here.
}

bool TmainWnd::eventFilter(QObject* watched, QEvent* event) {
  if (watched == GroupBox1 && event->type() == QEvent::Resize) {
    // Anchors: the grid follows the box's height, the buttons its right (and
    // bottom) edge, each as far from it as the form places them.
    const QSize size = GroupBox1->size();
    const int right = size.width() - kBoxWidth;   // how far the right edge has moved
    const int down = size.height() - kBoxHeight;  // and the bottom edge
    ValueListEditor1->setGeometry(
        kGridAt.left(), kGridAt.top(),
        std::max(kGridMinimum.width(), kGridAt.width() + std::min(0, right)),
        std::max(kGridMinimum.height(), kGridAt.height() + down));
    BitBtn1->move(kBitBtn1At.left() + right, kBitBtn1At.top());
    CancelButton->move(BitBtn1->pos());
    BitBtn2->move(kBitBtn2At.left() + right, kBitBtn2At.top());
    BitBtn3->move(kBitBtn3At.left() + right, kBitBtn3At.top() + down);
    const int label_bottom = kBitBtn3At.top() + down - kLabel1GapAboveBitBtn3;
    Label1->setGeometry(kLabel1At.left() + right, kLabel1At.top(), kLabel1At.width(),
                        std::max(kLabel1MinHeight, label_bottom - kLabel1At.top()));
  }
  return QWidget::eventFilter(watched, event);
}
