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
#include <QPointer>
#include <QPushButton>
#include <QSessionManager>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/cut_text_delegate.h"
#include "app/pictures.h"
#include "app/post_table.h"
#include "app/value_list_editor.h"
#include "core/data_lock.h"
#include "core/files.h"
#include "core/text.h"
#include "listener/listener_thread_unit.h"
#include "platform/datetime.h"
#include "platform/desktop.h"
#include "platform/message_box.h"
#include "platform/stop_signal.h"
#include "platform/thread.h"
#include "platform/tray_icon.h"
#include "site/browser.h"
#include "site/checker.h"
#include "site/http_client.h"
#include "site/topic_url.h"
#include "windows/hint_unit.h"
#include "windows/postid_unit.h"

bool exit_requested = false;
TmainWnd* mainWnd = nullptr;

namespace {

// The window's client area; the frame around it is the window manager's.
constexpr int kLeft = 240, kTop = 110, kClientWidth = 856, kClientHeight = 630;
constexpr int kListHeight = 425;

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

// How long the status line says that the settings were saved.
constexpr std::chrono::milliseconds kSaveConfirmation{4000};

const QString kCaption = QStringLiteral("нитеглаз");

}  // namespace

QString NewRepliesHint(int topics) {
  // "в 1 теме", "в 21 теме", but "в 11 темах", "в 2 темах", "в 5 темах".
  const bool singular = topics % 10 == 1 && topics % 100 != 11;
  return QStringLiteral("нитеглаз: новые ответы в %1 %2")
      .arg(topics)
      .arg(singular ? QStringLiteral("теме") : QStringLiteral("темах"));
}

TmainWnd::TmainWnd(QWidget* parent) : QWidget(parent) {
  CreateComponents();
  try {
    FormCreate();
  } catch (const std::exception& e) {
    platform::ShowErrorBox(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    platform::ShowErrorBox(QString());
  }
}

TmainWnd::~TmainWnd() {
  // A listener still running here means the close handlers never ran (the
  // program ended early): stop it before the data it uses goes.
  AbandonAdd();
  StopListener();
  FormDestroy();
  // The grid outlives this part of the window: an editor it closes as the
  // window goes must not reach back into it.
  ValueListEditor1->disconnect(this);
}

void TmainWnd::CreateComponents() {
  setWindowTitle(kCaption);
  QFont form_font = font();
  form_font.setPixelSize(11);
  setFont(form_font);
  move(kLeft, kTop);
  resize(kClientWidth, kClientHeight);

  for (int i = 0; i < kTrayFrames; ++i) ImageList1.push_back(TrayFrame(i));

  PopupMenu1 = new QMenu(this);
  N1 = PopupMenu1->addAction(QStringLiteral("Выход"));
  connect(N1, &QAction::triggered, this, [this] { N1Click(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setHandleWidth(3);
  Splitter1->setChildrenCollapsible(false);
  layout->addWidget(Splitter1);

  ListView1 = new QTreeView(Splitter1);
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
  ListView1->setIconSize(QSize(16, 16));
  ListView1->setMinimumSize(447, 97);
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

  GroupBox1 = new QGroupBox(Splitter1);
  GroupBox1->setFlat(false);
  GroupBox1->installEventFilter(this);
  Splitter1->addWidget(ListView1);
  Splitter1->addWidget(GroupBox1);
  Splitter1->setSizes({kListHeight, kClientHeight - kListHeight - 3});
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);

  ValueListEditor1 = new TValueListEditor(GroupBox1);
  ValueListEditor1->setGeometry(2, 15, 692, 185);
  ValueListEditor1->setMinimumSize(439, 94);
  ValueListEditor1->SetTitles(QStringLiteral("Название параметра"),
                              QStringLiteral("Значение параметра"));
  ValueListEditor1->setColumnWidth(0, 233);
  ValueListEditor1->setColumnWidth(1, 438);
  FillGridDefaults();

  BitBtn1 = new QPushButton(ButtonIcon(ButtonPicture::kNewPost), QStringLiteral("Новый пост..."),
                            GroupBox1);
  BitBtn1->setGeometry(720, 16, 107, 25);
  BitBtn2 = new QPushButton(ButtonIcon(ButtonPicture::kDeletePost), QStringLiteral("Удалить пост"),
                            GroupBox1);
  BitBtn2->setGeometry(720, 48, 107, 25);
  BitBtn3 = new QPushButton(ButtonIcon(ButtonPicture::kSaveSettings),
                            QStringLiteral("Сохранить настройки"), GroupBox1);
  BitBtn3->setGeometry(703, 169, 145, 25);
  for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3}) {
    button->setIconSize(QSize(16, 16));
    button->setAutoDefault(false);
  }
  Label1 = new QLabel(GroupBox1);
  Label1->setTextFormat(Qt::PlainText);
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setGeometry(703, 80, 145, 80);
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
  // The grid is no tab stop, but Tab leaves it for the control after it.
  setTabOrder(ListView1, ValueListEditor1);
  setTabOrder(ValueListEditor1, BitBtn1);
  setTabOrder(BitBtn1, BitBtn2);
  setTabOrder(BitBtn2, BitBtn3);

  Http = std::make_unique<HttpClient>();
  CreateTray();
  platform::SetSkipTaskbar(this);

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

void TmainWnd::FillGridDefaults() {
  for (int row = 1; row <= kSetupRows; ++row) {
    ValueListEditor1->AddRow(QString::fromUtf8(SetupRowKey(row)),
                             QString::fromUtf8(SetupRowDefault(row)));
  }
}

void TmainWnd::CreateTray() {
  TrayIcon2 = new platform::TTrayIcon(this);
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
  if (unreachable_since_) {
    lines << QStringLiteral("нитеглаз: нет связи с сайтом форума с %1")
                 .arg(QString::fromStdString(platform::FormatDateTime(*unreachable_since_)));
  }
  if (lines.isEmpty()) return QStringLiteral("Щёлкните мышкой, чтобы открыть нитеглаз");
  return lines.join(QLatin1Char('\n'));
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
  for (int i = 0; i < kPostColumns; ++i) ListView1->setColumnWidth(i, PostTable::ColumnWidth(i));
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

  // One insertion for all rows: adding 10 000 rows one by one costs a model
  // update each.
  if (LoadPosts(*this) == kFileOk) table_->AppendRows({post_list.begin(), post_list.end()});

  stop_signal = std::make_shared<platform::StopSignal>();
  // With nothing to read or write the parameters, the program is about to end:
  // no listener is started that the end would have to stop.
  if (terminate_requested_) return;
  listener_thread = std::make_unique<CListenerThread>(true, stop_signal, *this);
  listener_thread->ShowNoticesThrough([](const std::string& address, const std::string& message,
                                         bool clickable, std::function<void()> opened) {
    if (HintWnd) HintWnd->ShowNotice(address, message, clickable, std::move(opened));
  });
  listener_thread->SaveAfterChangingPasses([this] { SavePosts(*this); });
  listener_thread->ReportUnreachable(
      [this](std::optional<platform::DateTime> since) { CheckerUnreachable(since); });
  listener_thread->Resume();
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

// The add command from the dialog's Ok to its end: the new record, and the
// checker query under way in a thread of its own.
struct TmainWnd::PendingAdd {
  enum class Step { kTitle, kCount };
  std::unique_ptr<SPostInfo> record;
  std::string session;  // the dialog's, as typed
  Step step = Step::kTitle;
  std::thread query;
  unsigned serial = 0;
  QString waiting_for;  // for the status line
  // The focus before the buttons were disabled, and where that moved it.
  QPointer<QWidget> focus, moved_focus;
};

// One line for three messages, the most urgent first: the add command's wait
// (the user has just asked for it), a broken link, a save just done.
void TmainWnd::UpdateStatusLine() {
  QString text;
  if (add_) {
    text = add_->waiting_for;
  } else if (unreachable_since_) {
    text = QStringLiteral("Нет связи с сайтом форума с %1")
               .arg(QString::fromStdString(platform::FormatDateTime(*unreachable_since_)));
  } else if (save_confirmation_->isActive()) {
    text = QStringLiteral("Настройки сохранены");
  }
  Label1->setText(text);
  Label1->setVisible(!text.isEmpty());
}

namespace {
const char kCannotConnect[] = "Невозможно подключиться к сайту форума!";
const char kNoSuchPost[] = "Пост с таким ID не существует!";
}  // namespace

void TmainWnd::BitBtn1Click() {
  // One command at a time, and none once the program is ending.
  if (add_ || closing_) return;
  if (!PostIdWnd) return;
  // A pasted address of the program's own form names the topic by row 1's
  // variable in force (only this thread writes the settings).
  PostIdWnd->topic_var = FieldText(SSetupInfo.topic_var);
  if (!PostIdWnd->AskPostId()) return;
  if (closing_) return;  // the end came while the dialog was open

  std::unique_ptr<SPostInfo> record(NewPostInfo());
  record->forum_id = PostIdWnd->forum_id;
  record->post_id = PostIdWnd->post_id;

  // Only this thread adds or removes records, so the list cannot change under the walk.
  for (const SPostInfo* post : post_list) {
    if (post->post_id == record->post_id) {
      platform::ShowErrorBox(QStringLiteral("Этот пост уже занесён в список слежения!"));
      return;
    }
  }

  add_ = std::make_unique<PendingAdd>();
  add_->record = std::move(record);
  add_->session = PostIdWnd->session;
  add_->serial = ++add_serial_;
  add_->focus = QApplication::focusWidget();
  for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3}) button->setEnabled(false);
  add_->moved_focus = QApplication::focusWidget();
  setCursor(Qt::WaitCursor);
  AskChecker();
}

// Sends the query of the add command's present step from a thread of its own,
// with the window's client, so that the event loop runs on meanwhile: paints,
// the tray, notices, the listener's hand-overs. CheckerAnswered takes the answer.
void TmainWnd::AskChecker() {
  PendingAdd& add = *add_;
  const bool title = add.step == PendingAdd::Step::kTitle;
  std::string url;
  {
    std::lock_guard lock(data_lock);
    url = title ? CheckerTitleUrl(SSetupInfo, add.record->post_id)
                : CheckerCountUrl(SSetupInfo, add.record->post_id);
  }
  const QString number = QString::number(add.record->post_id);
  add.waiting_for =
      title ? QStringLiteral("Ожидание ответа сайта форума: название поста %1…").arg(number)
            : QStringLiteral("Ожидание ответа сайта форума: число ответов поста %1…").arg(number);
  UpdateStatusLine();
  HttpClient* client = Http.get();
  const auto ask = [this, client, url = std::move(url), serial = add.serial] {
    platform::Thread::SetCurrentName("add query");
    std::optional<std::string> answer;
    try {
      answer = client->Get(url);
    } catch (...) {
    }
    // The window joins this thread before it goes, so it is alive here; a call
    // still queued when it goes is dropped with it.
    QMetaObject::invokeMethod(
        this, [this, serial, answer = std::move(answer)] { CheckerAnswered(serial, answer); },
        Qt::QueuedConnection);
  };
  try {
    add.query = std::thread(ask);
  } catch (const std::system_error&) {
    // No thread to ask with: the query failed, and the window must not stay waiting.
    EndAdd();
    platform::ShowErrorBox(QString::fromUtf8(kCannotConnect));
  }
}

void TmainWnd::CheckerAnswered(unsigned serial, std::optional<std::string> answer) {
  // The answer to an add that the exit abandoned meanwhile.
  if (!add_ || add_->serial != serial) return;
  add_->query.join();  // handing the answer over was its last act
  if (!answer) {
    EndAdd();
    platform::ShowErrorBox(QString::fromUtf8(kCannotConnect));
    return;
  }
  if (add_->step == PendingAdd::Step::kTitle) {
    std::optional<std::string> title = ReadTitleAnswer(*answer);
    if (!title) {
      EndAdd();
      platform::ShowErrorBox(QString::fromUtf8(kNoSuchPost));
      return;
    }
    SetField(add_->record->title, *title);
    add_->step = PendingAdd::Step::kCount;
    AskChecker();
    return;
  }
  std::optional<int32_t> replies = ReadAddCountAnswer(*answer);
  if (!replies) {
    EndAdd();
    platform::ShowErrorBox(QString::fromUtf8(kNoSuchPost));
    return;
  }
  const std::string session = add_->session;
  std::unique_ptr<SPostInfo> record = EndAdd();
  record->replies = *replies;

  if (!session.empty()) SetField(record->session, Trim(session));
  record->last_request = platform::Now();

  SPostInfo* added = record.release();
  AddPostRow(added);
  {
    std::lock_guard lock(data_lock);
    post_list.push_back(added);
  }
  SaveUserChange([this] { return SavePosts(*this); });
}

// The window takes commands again; the new record goes to the caller, which
// keeps it or lets it go.
std::unique_ptr<SPostInfo> TmainWnd::EndAdd() {
  std::unique_ptr<PendingAdd> add = std::move(add_);
  if (add->query.joinable()) add->query.join();
  for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3}) button->setEnabled(true);
  unsetCursor();
  UpdateStatusLine();
  // Back to where it was, unless the user has put it elsewhere meanwhile.
  if (add->focus && QApplication::focusWidget() == add->moved_focus) add->focus->setFocus();
  return std::move(add->record);
}

// The end of the program does not wait for the checker: the request under way
// is cancelled and the add leaves nothing behind.
void TmainWnd::AbandonAdd() {
  if (!add_) return;
  Http->Cancel();
  if (add_->query.joinable()) add_->query.join();
  Http->ClearCancel();
  EndAdd();
}

void TmainWnd::BitBtn2Click() {
  if (add_) return;  // no other command while the add command waits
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
  if (add_) return;  // no other command while the add command waits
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
  if (listener_thread) listener_thread->CutWaitShort();
}

bool TmainWnd::SaveUserChange(const std::function<int()>& save) {
  // After the close the list is gone from memory: a save would empty the file.
  if (closed_) return false;
  // The change stays in force in memory, so a later save can still keep it;
  // but the user must not believe it is on disk.
  const int code = save();
  if (code != kFileOk && code != kFileNothing) {
    platform::ShowErrorBox(QStringLiteral("Ошибка записи на диск"));
    return false;
  }
  return true;
}

void TmainWnd::ListView1DblClick() {
  if (add_) return;  // no other command while the add command waits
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
  closing_ = true;
  AbandonAdd();
  StopListener();
}

bool TmainWnd::StopListener(std::chrono::milliseconds limit) {
  if (listener_thread) {
    listener_thread->Terminate();
    // The answer in flight is still stored, handed over and shown.
    if (!platform::AcquireServingSynchronize(*stop_signal, limit)) return false;
    stop_signal->Release();
    listener_thread->WaitFor();
    listener_thread.reset();
  }
  stop_signal.reset();
  return true;
}

bool TmainWnd::FinishUnclosed(std::chrono::milliseconds listener_limit) {
  if (closed_ || terminate_requested_) return true;
  closing_ = true;
  AbandonAdd();
  // The display may be gone: the last answers are stored, not shown.
  if (listener_thread) listener_thread->StopShowing();
  if (!StopListener(listener_limit)) {
    SavePosts(*this);
    return false;
  }
  // Not FormClose: with the display gone, the toolkit's quit would close
  // windows on a dead connection.
  SaveAndFreePosts();
  return true;
}

void TmainWnd::FormClose() {
  SaveAndFreePosts();
  QCoreApplication::quit();
}

void TmainWnd::SaveAndFreePosts() {
  SavePosts(*this);
  // The listener has ended; only an exit() from another thread could still
  // reach the records, and it checks closed_ under the lock. The rows go
  // first, so that none shows a freed record.
  std::lock_guard lock(data_lock);
  closed_ = true;
  table_->Clear();
  for (SPostInfo* record : post_list) delete record;
  post_list.clear();
}

void TmainWnd::FormDestroy() {
  // data_lock lives as long as the process; nothing is left to free here.
}

bool TmainWnd::eventFilter(QObject* watched, QEvent* event) {
  if (watched == GroupBox1 && event->type() == QEvent::Resize) {
    // Anchors: the grid follows the box's height, the buttons its right (and bottom) edge.
    const QSize size = GroupBox1->size();
    ValueListEditor1->setGeometry(2, 15, 692, std::max(94, size.height() - 17));
    BitBtn1->move(size.width() - 136, 16);
    BitBtn2->move(size.width() - 136, 48);
    BitBtn3->move(size.width() - 153, size.height() - 33);
    Label1->setGeometry(size.width() - 153, 80, 145, std::max(14, size.height() - 119));
  }
  return QWidget::eventFilter(watched, event);
}
