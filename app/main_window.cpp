#include "app/main_window.h"

#include "app/autostart.h"
#include "app/desktop_notifier.h"
#include "app/error_handler.h"
#include "app/program_icons.h"
#include "app/text_functions.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "platform/prompt_service.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>

namespace vorlune::app {

namespace {

// How long after the start, or after the tick that finds its time passed, a missed daily run
// follows.
constexpr qint64 CatchUpDelaySeconds = 30;
const QString Caption = QStringLiteral("Vorlune " VORLUNE_VERSION);
const QString QuitQuestion = QStringLiteral("Are you sure you want to quit?");

// Sets a flag for the life of a scope.
class TScopedFlag {
public:
  explicit TScopedFlag(bool& flag, bool value = true) : flag_(flag), old_(flag) { flag_ = value; }
  ~TScopedFlag() { flag_ = old_; }
  TScopedFlag(const TScopedFlag&) = delete;
  TScopedFlag& operator=(const TScopedFlag&) = delete;

private:
  bool& flag_;
  bool old_;
};

void EnsureFolder(const QString& folder) {
  if (!platform::DirectoryExists(folder.toStdU16String()) &&
      !platform::ForceDirectories(folder.toStdU16String()))
    throw platform::Exception("Cannot create " + folder.toStdString());
}

void MakeBold(QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
}

} // namespace

int ExitStatus(const jobs::TBackupOutcome& outcome) {
  if (outcome.Status == jobs::TRunStatus::rsCancelled)
    return 2;
  return outcome.Status == jobs::TRunStatus::rsOk && outcome.Logged ? 0 : 1;
}

TfrmMainMenu::TfrmMainMenu(TStartup startup)
    : startup_(std::move(startup)), places_(PlacesOf(startup_.executablePath)),
      backupJob_(places_.LogRoot, startup_.now) {
  Notify = [this](const QString& title, const QString& text) { ShowNotification(title, text); };
  BuildWindow();
  ConnectHandlers();
  FormCreate();
}

TfrmMainMenu::~TfrmMainMenu() = default;

// --- Building ------------------------------------------------------------------------------

void TfrmMainMenu::BuildWindow() {
  setObjectName("frmMainMenu");
  setWindowTitle(Caption);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  ImMin = ProgramIcon();
  ImRun = WorkingIcon(true);
  ImWIP = WorkingIcon(false);
  setWindowIcon(ImMin);

  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  ViewLog1 = file->addAction("&View Log");
  ViewLog1->setObjectName("ViewLog1");
  file->addSeparator();
  Exit1 = file->addAction("&Quit");
  Exit1->setObjectName("Exit1");

  auto* client = new QWidget(this);
  setCentralWidget(client);
  auto* columns = new QHBoxLayout(client);
  columns->setContentsMargins(0, 0, 0, 0);

  Panel1 = new QFrame(client);
  Panel1->setObjectName("Panel1");
  Panel1->setAutoFillBackground(true);
  QPalette palette = Panel1->palette();
  palette.setColor(QPalette::Window, QColor(255, 255, 128));
  palette.setColor(QPalette::WindowText, Qt::black);
  Panel1->setPalette(palette);
  auto* panel = new QVBoxLayout(Panel1);
  panel->setContentsMargins(12, 24, 12, 12);
  auto* image = new QLabel(Panel1);
  image->setObjectName("Image1");
  image->setPixmap(ImMin.pixmap(64));
  image->setAlignment(Qt::AlignCenter);
  panel->addWidget(image);
  for (auto [name, text] :
       {std::pair{"LabelTitle1", "Vorlune"}, std::pair{"LabelTitle2", "Backup"}}) {
    auto* title = new QLabel(text, Panel1);
    title->setObjectName(name);
    QFont font = title->font();
    font.setPointSize(18);
    font.setBold(true);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    panel->addWidget(title);
  }
  panel->addStretch();
  columns->addWidget(Panel1);

  auto* right = new QVBoxLayout;
  right->setContentsMargins(8, 8, 8, 8);
  columns->addLayout(right, 1);
  cxPageControl1 = new QTabWidget(client);
  cxPageControl1->setObjectName("cxPageControl1");
  cxPageControl1->setEnabled(false);
  right->addWidget(cxPageControl1, 1);
  BuildBackupPage();
  BuildRestorePage();
  BuildButtons();
  BuildTray();

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);

  FilenameEdit1.Title = "Choose the file to back up";
  FilenameEdit1.Filter = "All files (*.*)|*.*";
  FilenameEditZip.Title = "Choose the archive to restore";
  FilenameEditZip.Filter = "ZIP archives (*.zip)|*.zip";

  layout()->setSizeConstraint(QLayout::SetMinimumSize);
  adjustSize();
  if (const QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - rect().center());
}

namespace {

// A label of a field that names the field for assistive tools and gives its shortcut.
QLabel* FieldLabel(QWidget* page, const char* name, const QString& text, QWidget* field) {
  auto* label = new QLabel(text, page);
  label->setObjectName(name);
  label->setBuddy(field);
  QString accessible = text;
  accessible.remove(u'&');
  field->setAccessibleName(accessible);
  return label;
}

QLabel* NoteLabel(QWidget* page, const char* name) {
  auto* label = new QLabel(page);
  label->setObjectName(name);
  label->setWordWrap(true);
  return label;
}

// The browse button of `edit` names what it chooses.
void NameBrowseButton(TButtonEdit* edit, const QString& what) {
  edit->Button()->setAccessibleName(what);
  edit->Button()->setToolTip(what);
}

} // namespace

void TfrmMainMenu::BuildBackupPage() {
  cxTabSheetBackup = new QWidget;
  cxTabSheetBackup->setObjectName("cxTabSheetBackup");
  cxPageControl1->addTab(cxTabSheetBackup, "Backup");
  QWidget* page = cxTabSheetBackup;
  auto* grid = new QGridLayout(page);
  int row = 0;
  const auto addRow = [&](QLabel* label, QWidget* field) {
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    ++row;
  };
  const auto addNote = [&](QWidget* note) { grid->addWidget(note, row++, 1); };

  cxComboBoxType = new QComboBox(page);
  cxComboBoxType->setObjectName("cxComboBoxType");
  cxComboBoxType->addItems({"File", "Directory"});
  cxComboBoxType->setCurrentIndex(-1);
  Label1 = FieldLabel(page, "Label1", "Backup Type", cxComboBoxType);
  auto* typeRow = new QHBoxLayout;
  typeRow->addWidget(cxComboBoxType);
  typeRow->addStretch();
  grid->addWidget(Label1, row, 0);
  grid->addLayout(typeRow, row++, 1);

  cxButtonEditBackupFile = new TButtonEdit("cxButtonEditBackupFile", page);
  LabelBackupFile =
      FieldLabel(page, "LabelBackupFile", "Backup File", cxButtonEditBackupFile->Edit());
  NameBrowseButton(cxButtonEditBackupFile, "Choose the file to back up");
  addRow(LabelBackupFile, cxButtonEditBackupFile);
  LabelBackupFile->hide();
  cxButtonEditBackupFile->hide();
  cxButtonEditBackupDir = new TButtonEdit("cxButtonEditBackupDir", page);
  LabelBackupDir =
      FieldLabel(page, "LabelBackupDir", "Backup Directory", cxButtonEditBackupDir->Edit());
  NameBrowseButton(cxButtonEditBackupDir, "Choose the folder to back up");
  addRow(LabelBackupDir, cxButtonEditBackupDir);

  cxButtonEditBackupToDir = new TButtonEdit("cxButtonEditBackupToDir", page);
  LabelBackupToDir =
      FieldLabel(page, "LabelBackupToDir", "Backup To Directory", cxButtonEditBackupToDir->Edit());
  NameBrowseButton(cxButtonEditBackupToDir, "Choose the folder for the backups");
  addRow(LabelBackupToDir, cxButtonEditBackupToDir);
  LabelTargetNote = NoteLabel(page, "LabelTargetNote");
  LabelTargetNote->setText("The backup folder lies inside the folder backed up: it is left out "
                           "of the backup, with its archives.");
  LabelTargetNote->hide();
  addNote(LabelTargetNote);

  cxTextEditFilename = new QLineEdit(page);
  cxTextEditFilename->setObjectName("cxTextEditFilename");
  cxTextEditFilename->setEnabled(false);
  Label4 = FieldLabel(page, "Label4", "Backup Filename", cxTextEditFilename);
  addRow(Label4, cxTextEditFilename);

  cxComboBoxKeep = new QComboBox(page);
  cxComboBoxKeep->setObjectName("cxComboBoxKeep");
  cxComboBoxKeep->addItems(PeriodNames());
  cxComboBoxKeep->setCurrentIndex(2);
  Label5 = FieldLabel(page, "Label5", "Period", cxComboBoxKeep);
  Label5->setToolTip("Period To Keep");
  cxCheckBoxVerify = new QCheckBox("Verify Backup", page);
  cxCheckBoxVerify->setObjectName("cxCheckBoxVerify");
  cxCheckBoxVerify->setToolTip("Test every entry of the new archive before it replaces the old");
  cxCheckBoxVerify->setChecked(true);
  auto* periodRow = new QHBoxLayout;
  periodRow->addWidget(cxComboBoxKeep);
  periodRow->addWidget(cxCheckBoxVerify);
  periodRow->addStretch();
  grid->addWidget(Label5, row, 0);
  grid->addLayout(periodRow, row++, 1);
  LabelPeriodInfo = NoteLabel(page, "LabelPeriodInfo");
  addNote(LabelPeriodInfo);

  cxCheckBoxDaily = new QCheckBox("Auto Daily Backup", page);
  cxCheckBoxDaily->setObjectName("cxCheckBoxDaily");
  cxTimeEdit1 = new QTimeEdit(QTime(0, 0), page);
  cxTimeEdit1->setObjectName("cxTimeEdit1");
  cxTimeEdit1->setDisplayFormat("HH:mm");
  cxTimeEdit1->setAccessibleName("Daily time");
  cxCheckBoxCatchUp = new QCheckBox("Run If Missed", page);
  cxCheckBoxCatchUp->setObjectName("cxCheckBoxCatchUp");
  cxCheckBoxCatchUp->setToolTip("Run a daily backup missed while Vorlune was not running");
  cxCheckBoxCatchUp->setChecked(true);
  auto* dailyRow = new QHBoxLayout;
  dailyRow->addWidget(cxTimeEdit1);
  dailyRow->addWidget(cxCheckBoxCatchUp);
  dailyRow->addStretch();
  grid->addWidget(cxCheckBoxDaily, row, 0);
  grid->addLayout(dailyRow, row++, 1);

  LabelTime = new QLabel("Current Time :", page);
  LabelTime->setObjectName("LabelTime");
  LabelTimeC = new QLabel("00:00:00", page);
  LabelTimeC->setObjectName("LabelTimeC");
  for (QLabel* label : {LabelTime, LabelTimeC}) {
    label->setStyleSheet("color: green");
    label->hide();
  }
  addRow(LabelTime, LabelTimeC);

  LabelProblems = NoteLabel(page, "LabelProblems");
  LabelProblems->setStyleSheet("color: #b00000");
  LabelProblems->hide();
  grid->addWidget(LabelProblems, row++, 0, 1, 2);

  TeButtonBackup = new QPushButton("Start &Backup", page);
  TeButtonBackup->setObjectName("TeButtonBackup");
  MakeBold(TeButtonBackup);
  TeButtonBackup->setEnabled(false);
  grid->setRowStretch(row++, 1);
  grid->addWidget(TeButtonBackup, row++, 0, 1, 2, Qt::AlignHCenter);
  grid->setColumnStretch(1, 1);
}

void TfrmMainMenu::BuildRestorePage() {
  cxTabSheetRestore = new QWidget;
  cxTabSheetRestore->setObjectName("cxTabSheetRestore");
  cxPageControl1->addTab(cxTabSheetRestore, "Restore");
  QWidget* page = cxTabSheetRestore;
  auto* column = new QVBoxLayout(page);

  cxButtonEditRestoreFile = new TButtonEdit("cxButtonEditRestoreFile", page);
  LabelRestoreFile =
      FieldLabel(page, "LabelRestoreFile", "Restore File:", cxButtonEditRestoreFile->Edit());
  NameBrowseButton(cxButtonEditRestoreFile, "Choose the archive to restore");
  cxButtonEditRestoreToDir = new TButtonEdit("cxButtonEditRestoreToDir", page);
  LabelRestoreToDir = FieldLabel(page, "LabelRestoreToDir",
                                 "Restore To Directory:", cxButtonEditRestoreToDir->Edit());
  NameBrowseButton(cxButtonEditRestoreToDir, "Choose the folder to restore into");
  for (QWidget* widget : std::initializer_list<QWidget*>{
           LabelRestoreFile, cxButtonEditRestoreFile, LabelRestoreToDir, cxButtonEditRestoreToDir})
    column->addWidget(widget);
  column->addStretch();
  TeButtonRestore = new QPushButton("Start Restore", page);
  TeButtonRestore->setObjectName("TeButtonRestore");
  MakeBold(TeButtonRestore);
  column->addWidget(TeButtonRestore, 0, Qt::AlignHCenter);
}

void TfrmMainMenu::BuildButtons() {
  QWidget* client = centralWidget();
  auto* right = static_cast<QBoxLayout*>(client->layout()->itemAt(1)->layout());
  auto* row = new QHBoxLayout;
  TeCheckBoxAutoMinimize = new QCheckBox("Minimize When Start Up", client);
  TeCheckBoxAutoMinimize->setObjectName("TeCheckBoxAutoMinimize");
  row->addWidget(TeCheckBoxAutoMinimize);
  row->addStretch();
  TeButtonExit = new QPushButton("&Hide to Tray", client);
  TeButtonExit->setObjectName("TeButtonExit");
  TeButtonQuit = new QPushButton("&Quit", client);
  TeButtonQuit->setObjectName("TeButtonQuit");
  for (QPushButton* button : {TeButtonExit, TeButtonQuit}) {
    button->setEnabled(false);
    row->addWidget(button);
  }
  right->addLayout(row);
}

void TfrmMainMenu::BuildTray() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  Open1 = PopupMenu1->addAction("Open Vorlune");
  Open1->setObjectName("Open1");
  PopupMenu1->setDefaultAction(Open1);
  ShowProgress1 = PopupMenu1->addAction("Show Progress");
  ShowProgress1->setObjectName("ShowProgress1");
  ShowProgress1->setVisible(false);
  TrayViewLog1 = PopupMenu1->addAction("View Log");
  TrayViewLog1->setObjectName("TrayViewLog1");
  PopupMenu1->addSeparator();
  TrayQuit1 = PopupMenu1->addAction("Quit");
  TrayQuit1->setObjectName("Quit1");

  KHTrayIcon1 = new QSystemTrayIcon(this);
  KHTrayIcon1->setObjectName("KHTrayIcon1");
  KHTrayIcon1->setToolTip("Vorlune");
  KHTrayIcon1->setIcon(ImMin);
  KHTrayIcon1->setContextMenu(PopupMenu1);
  if (startup_.trayAvailable)
    KHTrayIcon1->show();
}

void TfrmMainMenu::ConnectHandlers() {
  auto guard = [](auto handler) { return [handler] { Guarded(handler); }; };
  connect(cxComboBoxType, &QComboBox::currentIndexChanged, this,
          guard([this] { cxComboBoxTypePropertiesChange(); }));
  for (TButtonEdit* edit : {cxButtonEditBackupFile, cxButtonEditBackupDir})
    connect(edit, &TButtonEdit::textChanged, this,
            guard([this, edit] { cxButtonEditBackupFilePropertiesChange(edit); }));
  connect(cxButtonEditBackupToDir, &TButtonEdit::textChanged, this,
          guard([this] { PlanEdited(); }));
  connect(cxComboBoxKeep, &QComboBox::currentIndexChanged, this, guard([this] { PlanEdited(); }));
  connect(cxTimeEdit1, &QTimeEdit::timeChanged, this, guard([this] {
            dailyTimeInvalid_ = false;
            PlanEdited();
          }));
  for (TButtonEdit* edit : {cxButtonEditBackupFile, cxButtonEditBackupDir, cxButtonEditBackupToDir,
                            cxButtonEditRestoreFile, cxButtonEditRestoreToDir})
    connect(edit, &TButtonEdit::buttonClicked, this,
            guard([this, edit] { cxButtonEditBackupFilePropertiesButtonClick(edit); }));
  for (QCheckBox* box :
       {cxCheckBoxDaily, TeCheckBoxAutoMinimize, cxCheckBoxVerify, cxCheckBoxCatchUp})
    connect(box, &QCheckBox::toggled, this, guard([this] { PlanEdited(); }));
  connect(TeButtonBackup, &QPushButton::clicked, this, guard([this] { TeButtonBackupClick(); }));
  connect(TeButtonRestore, &QPushButton::clicked, this, guard([this] { TeButtonRestoreClick(); }));
  connect(TeButtonExit, &QPushButton::clicked, this, guard([this] { TeButtonExitClick(); }));
  for (QAction* quit : {Exit1, TrayQuit1})
    connect(quit, &QAction::triggered, this, guard([this] { Exit1Click(); }));
  connect(TeButtonQuit, &QPushButton::clicked, this, guard([this] { Exit1Click(); }));
  connect(Open1, &QAction::triggered, this, guard([this] { Open1Click(); }));
  connect(PopupMenu1, &QMenu::aboutToShow, this,
          [this] { ShowProgress1->setVisible(JobRunning()); });
  connect(ShowProgress1, &QAction::triggered, this, guard([this] { ShowProgress(); }));
  for (QAction* viewLog : {ViewLog1, TrayViewLog1})
    connect(viewLog, &QAction::triggered, this, guard([this] { ViewLogClick(); }));
  connect(KHTrayIcon1, &QSystemTrayIcon::messageClicked, this, guard([this] { ViewLogClick(); }));
  connect(KHTrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
              Guarded([this] { Open1Click(); });
          });
  connect(Timer1, &QTimer::timeout, this, guard([this] { Timer1Timer(); }));
  connect(qApp, &QGuiApplication::commitDataRequest, this, guard([this] { WMQueryEndSession(); }));
  ConnectJob(backupJob_);
  ConnectJob(restoreJob_);
}

// The window only watches a job: it shows its progress and lets the user's events through,
// among them the Cancel that the job reads at its next event.
void TfrmMainMenu::ConnectJob(jobs::TArchiveJob& job) {
  job.Listener.Searching = [this](int found) { ArchiverSearching(found); };
  job.Listener.OverallProgress = [this](double progress, TVZProgressPhase phase) {
    if (phase == ppStart)
      sinceOperationStart_.start();
    ArchiverOverallProgress(progress, phase);
  };
  job.Listener.FileProgress = [this, &job](const QString& name, double progress) {
    frmProgress->ShowCounts(job.Counts(), sinceOperationStart_.elapsed());
    ArchiverFileProgress(name, progress);
  };
  job.Listener.Finished = [this] { ResetProgress(); };
}

// --- Start and end ---------------------------------------------------------------------------

void TfrmMainMenu::FormCreate() {
  FirstTick = 1;
  // An unattended start that ends before its run has backed up nothing.
  if (Unattended()) {
    jobs::TBackupOutcome none;
    none.Status = jobs::TRunStatus::rsCancelled;
    exitStatus_ = ExitStatus(none);
  }
  frmProgress = std::make_unique<jobs::TfrmProgress>();
  frmProgress->setWindowIcon(ImMin);
  frmProgress->OnCancel = [this] {
    backupJob_.Cancel();
    restoreJob_.Cancel();
  };
  try {
    PrepareLogFolder();
    PrepareSettingsFolder();
    saved_ = LoadPlan(places_.IniFileName);
    dailyTimeInvalid_ = !saved_.DailyTime.isValid();
    planLoaded_ = true;
    ShowPlan(saved_);
    FollowLogonSetting();
    Timer1->start();
    KHTrayIcon1->setIcon(ImMin);
    KHTrayIcon1->setToolTip(KHTrayIcon1->toolTip() + " - " + startup_.executablePath);
    cxPageControl1->setCurrentWidget(cxTabSheetBackup);
    QuitRequested = false;
    OpenChannel();
  } catch (const std::exception& error) {
    ShowException(error);
    // An unattended start that cannot run quits instead of waiting for somebody.
    if (Unattended()) {
      exitStatus_ = 1;
      QuitRequested = true;
      QTimer::singleShot(0, this, [this] { close(); });
    }
  }
}

// Without the channel a second start cannot hand over its backup, but this instance works.
void TfrmMainMenu::OpenChannel() {
  if (startup_.channelName.isEmpty())
    return;
  try {
    channel_ = std::make_unique<TInstanceChannel>(
        startup_.channelName,
        [this](TInstanceChannel::TReply reply) { BackupRequested(std::move(reply)); });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vorlune: %s\n", error.what());
  }
}

void TfrmMainMenu::PrepareLogFolder() {
  EnsureFolder(places_.LogRoot + "/Log/Vorlune");
}

void TfrmMainMenu::PrepareSettingsFolder() {
  if (!places_.Portable)
    EnsureFolder(QFileInfo(places_.IniFileName).absolutePath());
}

void TfrmMainMenu::closeEvent(QCloseEvent* event) {
  const bool canClose = QuitRequested && !JobRunning();
  HideToTray();
  if (!canClose) {
    event->ignore();
    if (QuitRequested)
      RequestQuit();
    return;
  }
  event->accept();
  FormClose();
}

void TfrmMainMenu::FormClose() {
  if (closed_)
    return;
  KHTrayIcon1->hide();
  frmProgress->hide();
  closed_ = true;
  channel_.reset();
  while (!requests_.empty()) {
    requests_.front()(1);
    requests_.pop_front();
  }
  startup_.endProgram(exitStatus_);
}

void TfrmMainMenu::HideToTray() {
  if (startup_.trayAvailable)
    hide();
  else
    showMinimized();
}

void TfrmMainMenu::WMQueryEndSession() {
  RequestQuit();
}

void TfrmMainMenu::RequestQuit() {
  QuitRequested = true;
  if (!JobRunning()) {
    close();
    return;
  }
  backupJob_.Cancel();
  restoreJob_.Cancel();
  HideToTray();
  frmProgress->hide();
}

// --- Window handlers -------------------------------------------------------------------------

void TfrmMainMenu::Open1Click() {
  showNormal();
  raise();
  activateWindow();
  if (JobRunning())
    ShowProgress();
}

void TfrmMainMenu::ShowProgress() {
  if (!JobRunning())
    return;
  frmProgress->show();
  frmProgress->raise();
}

void TfrmMainMenu::ViewLogClick() {
  const QString log = jobs::LogFileName(places_.LogRoot, startup_.now().date());
  const QString target = QFileInfo::exists(log) ? log : QFileInfo(log).absolutePath();
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(target)))
    throw platform::Exception("Cannot open " + target.toStdString());
}

void TfrmMainMenu::Exit1Click() {
  if (platform::PromptService().Confirm(QuitQuestion.toStdString(),
                                        platform::TPromptButtons::pbYesNo) !=
      platform::TPromptResult::prYes)
    return;
  RequestQuit();
}

void TfrmMainMenu::TeButtonExitClick() {
  close();
}

void TfrmMainMenu::cxComboBoxTypePropertiesChange() {
  PlanEdited();
}

void TfrmMainMenu::cxButtonEditBackupFilePropertiesChange(TButtonEdit* sender) {
  SourceEdited(sender);
}

void TfrmMainMenu::cxButtonEditBackupFilePropertiesButtonClick(TButtonEdit* sender) {
  if (sender == cxButtonEditBackupFile || sender == cxButtonEditRestoreFile) {
    TFileNameEdit& dialog = sender == cxButtonEditBackupFile ? FilenameEdit1 : FilenameEditZip;
    dialog.Text = sender->text();
    dialog.Execute(this);
    sender->setText(dialog.Text);
    sender->setText(ReplaceChar(sender->text(), "\"", ""));
    return;
  }
  DirectoryEdit1.Prompt = sender->Button()->accessibleName();
  DirectoryEdit1.InitialDir = sender->text();
  DirectoryEdit1.Text = sender->text();
  DirectoryEdit1.Execute(this);
  sender->setText(DirectoryEdit1.Text);
}

// --- Jobs ------------------------------------------------------------------------------------

// One job at a time: a start request while a backup or a restore runs (possible because the
// progress handlers let the window work) is refused.
void TfrmMainMenu::TeButtonBackupClick() {
  if (JobRunning())
    return;
  RunBackup(automaticRun_ ? PlanOnDisk() : Plan(),
            automaticRun_ ? jobs::TRunMode::rmUnattended : jobs::TRunMode::rmInteractive);
  if (Unattended())
    exitStatus_ = ExitStatus(lastBackup_);
  AfterJob();
}

void TfrmMainMenu::RunBackup(const BackupPlan& plan, jobs::TRunMode mode) {
  lastBackup_ = backupJob_.Run(plan.Inputs(), mode);
  ScheduleRequests();
  ReportBackup(lastBackup_, mode);
}

void TfrmMainMenu::TeButtonRestoreClick() {
  if (JobRunning())
    return;
  const jobs::TRestoreOutcome outcome =
      restoreJob_.Run(cxButtonEditRestoreFile->text(), cxButtonEditRestoreToDir->text());
  ScheduleRequests();
  // A quit asked for during the restore is not held up by its report.
  if (!QuitRequested)
    ShowRestoreSummary(outcome);
  AfterJob();
}

void TfrmMainMenu::ShowRestoreSummary(const jobs::TRestoreOutcome& outcome) {
  if (outcome.Status == jobs::TRunStatus::rsFailed)
    platform::PromptService().ShowError(outcome.Summary().toStdString());
  else
    platform::PromptService().Inform(outcome.Summary().toStdString());
}

void TfrmMainMenu::ReportBackup(const jobs::TBackupOutcome& outcome, jobs::TRunMode mode) {
  if (mode == jobs::TRunMode::rmUnattended)
    NotifyAboutRun(outcome);
  if (outcome.Status == jobs::TRunStatus::rsOk && outcome.Logged)
    return;
  if (mode == jobs::TRunMode::rmUnattended) {
    const char* status = outcome.Status == jobs::TRunStatus::rsCancelled ? "cancelled" : "failed";
    std::fprintf(stderr, "vorlune: backup %s%s%s\n", status, outcome.Error.isEmpty() ? "" : ": ",
                 outcome.Error.toLocal8Bit().constData());
  } else if (!outcome.Error.isEmpty()) {
    platform::PromptService().ShowError(outcome.Error.toStdString());
  }
}

// Nobody watched the run: a failure must not go unnoticed until the archive is needed. (Such
// a run leaves no file out: with nobody to answer, a file that fails stops it.)
void TfrmMainMenu::NotifyAboutRun(const jobs::TBackupOutcome& outcome) {
  if (!Notify)
    return;
  const QString archive = backupJob_.ZipFileName();
  if (outcome.Status == jobs::TRunStatus::rsFailed)
    Notify("Backup failed", outcome.Error + (archive.isEmpty() ? "" : "\n" + archive));
  else if (outcome.Status == jobs::TRunStatus::rsOk && !outcome.Logged)
    Notify("Backup not logged", outcome.Error);
}

// Without a tray icon of its own (an unattended start, a desktop without a notification
// area) the program asks the desktop's notification service directly.
void TfrmMainMenu::ShowNotification(const QString& title, const QString& text) {
  if (KHTrayIcon1->isVisible() && QSystemTrayIcon::supportsMessages())
    KHTrayIcon1->showMessage("Vorlune: " + title, text, QSystemTrayIcon::Warning);
  else
    NotifyDesktop(title,
                  text + "\nLog: " + jobs::LogFileName(places_.LogRoot, startup_.now().date()));
}

void TfrmMainMenu::ResetProgress() {
  frmProgress->hide();
  frmProgress->Reset();
  KHTrayIcon1->setIcon(ImMin);
}

void TfrmMainMenu::AfterJob() {
  if (QuitRequested) {
    close();
    return;
  }
  if (dailyPending_) {
    dailyPending_ = false;
    QTimer::singleShot(0, this, [this] { ClickBackupAutomatically(); });
  }
}

// Requests that waited for a job are served before its report is shown: a box may stay open
// for long, and the second start waits.
void TfrmMainMenu::ScheduleRequests() {
  if (!requests_.empty())
    QTimer::singleShot(0, this, [this] { ServeRequests(); });
}

void TfrmMainMenu::BackupRequested(TInstanceChannel::TReply reply) {
  requests_.push_back(std::move(reply));
  if (!JobRunning())
    QTimer::singleShot(0, this, [this] { ServeRequests(); });
}

// Requests that arrived during a run wait for it; each gets its own unattended backup of the
// saved definition.
void TfrmMainMenu::ServeRequests() {
  bool served = false;
  while (!requests_.empty() && !JobRunning() && !closed_ && !QuitRequested) {
    TInstanceChannel::TReply reply = std::move(requests_.front());
    requests_.pop_front();
    RunBackup(PlanOnDisk(), jobs::TRunMode::rmUnattended);
    reply(ExitStatus(lastBackup_));
    served = true;
  }
  if (served)
    AfterJob();
}

// What a second start, the daily trigger and an unattended run back up is the plan the
// settings file holds, not fields of the window that are not valid.
BackupPlan TfrmMainMenu::PlanOnDisk() const {
  return planLoaded_ ? LoadPlan(places_.IniFileName) : Plan();
}

void TfrmMainMenu::ArchiverOverallProgress(double Progress, TVZProgressPhase ProgressPhase) {
  if (ProgressPhase == ppStart) {
    frmProgress->Reset();
    frmProgress->show();
  } else if (ProgressPhase == ppEnd) {
    frmProgress->hide();
    KHTrayIcon1->setIcon(ImMin);
  }
  frmProgress->cxgOverall->setValue(jobs::RoundProgress(Progress));
  QCoreApplication::processEvents();
}

void TfrmMainMenu::ArchiverFileProgress(const QString& FileName, double Progress) {
  const int rounded = jobs::RoundProgress(Progress);
  frmProgress->cxgFile->setValue(rounded);
  frmProgress->ShowFile(FileName);
  KHTrayIcon1->setIcon(rounded % 2 != 0 ? ImWIP : ImRun);
  QCoreApplication::processEvents();
}

// A search of many small files finds thousands a second; the window is redrawn and the
// user's events let through a few times a second, which keeps Cancel at hand.
void TfrmMainMenu::ArchiverSearching(int found) {
  constexpr qint64 RefreshMs = 100;
  if (sinceSearchShown_.isValid() && found > 1 && sinceSearchShown_.elapsed() < RefreshMs)
    return;
  sinceSearchShown_.start();
  frmProgress->ShowSearching(found);
  KHTrayIcon1->setIcon(found % 2 != 0 ? ImWIP : ImRun);
  QCoreApplication::processEvents();
}

// --- Timer -----------------------------------------------------------------------------------

void TfrmMainMenu::Timer1Timer() {
  if (Unattended()) {
    // A backup that a second start asked for runs; this one follows it.
    if (JobRunning())
      return;
    Timer1->stop();
    ClickBackupAutomatically();
    ServeRequests();
    QuitRequested = true;
    close();
    return;
  }
  if (!Timer1->isActive())
    Timer1->start();
  for (QWidget* control :
       std::initializer_list<QWidget*>{cxPageControl1, TeButtonBackup, TeButtonExit, TeButtonQuit})
    control->setEnabled(true);
  if (FirstTick == 1) {
    FirstTick = 2;
    if (planLoaded_ && saved_.AutoMinimize && saved_.Daily)
      Click(TeButtonExit);
  }
  const QDateTime now = startup_.now();
  if (scheduler_.Due(cxCheckBoxDaily->isChecked(), cxTimeEdit1->time(), now))
    StartDailyBackup();
  WatchForMissedRun(now);
  // A run started by this tick may have lasted long: the next tick is measured from its end.
  lastTick_ = startup_.now();
  LabelTimeC->setText(TimeText(now.time()));
  const bool daily = cxCheckBoxDaily->isChecked();
  LabelTime->setVisible(daily);
  LabelTimeC->setVisible(daily);
  LabelTime->repaint();
  LabelTimeC->repaint();
}

void TfrmMainMenu::StartDailyBackup() {
  if (JobRunning())
    dailyPending_ = true;
  else
    ClickBackupAutomatically();
}

void TfrmMainMenu::WatchForMissedRun(const QDateTime& now) {
  // At the start, and whenever a due time fell between two ticks (the machine slept, or a
  // tick came late), the log says whether its run took place.
  const bool passed = !lastTick_.isValid() || LastDueMoment(cxTimeEdit1->time(), now) > lastTick_;
  if (passed && MissedRun(now))
    catchUpAt_ = now.addSecs(CatchUpDelaySeconds);
  // A running job may be the run that makes up for it; its record comes at its end.
  if (!catchUpAt_.isValid() || now < catchUpAt_ || JobRunning())
    return;
  catchUpAt_ = QDateTime();
  if (MissedRun(now)) {
    caughtUp_ = LastDueMoment(cxTimeEdit1->time(), now);
    StartDailyBackup();
  }
}

// One run makes up for a due time, whatever the log says afterwards (a log that cannot be
// written or read must not bring a run on every tick).
bool TfrmMainMenu::MissedRun(const QDateTime& now) const {
  if (!cxCheckBoxDaily->isChecked() || !cxCheckBoxCatchUp->isChecked())
    return false;
  const QTime daily = cxTimeEdit1->time();
  const QDateTime due = LastDueMoment(daily, now);
  return due != caughtUp_ &&
         MissedRunDue(jobs::LastRecordStamp(places_.LogRoot, due.date(), now.date()), daily, now);
}

bool TfrmMainMenu::Unattended() const {
  return startup_.unattended;
}

void TfrmMainMenu::Click(QAbstractButton* button) {
  emit button->clicked(false);
}

void TfrmMainMenu::ClickBackupAutomatically() {
  const TScopedFlag automatic(automaticRun_);
  Click(TeButtonBackup);
}

// --- The plan --------------------------------------------------------------------------------

BackupPlan TfrmMainMenu::Plan() const {
  BackupPlan plan = saved_;
  plan.SourceKind = static_cast<TSourceKind>(cxComboBoxType->currentIndex());
  plan.SourceFile = cxButtonEditBackupFile->text();
  plan.SourceDirectory = cxButtonEditBackupDir->text();
  plan.Target = cxButtonEditBackupToDir->text();
  plan.Period = static_cast<TPeriod>(cxComboBoxKeep->currentIndex());
  plan.Daily = cxCheckBoxDaily->isChecked();
  plan.DailyTime = dailyTimeInvalid_ ? QTime() : cxTimeEdit1->time();
  plan.AutoMinimize = TeCheckBoxAutoMinimize->isChecked();
  plan.Verify = cxCheckBoxVerify->isChecked();
  plan.CatchUp = cxCheckBoxCatchUp->isChecked();
  return plan;
}

void TfrmMainMenu::SourceEdited(TButtonEdit* edit) {
  if (showing_)
    return;
  BackupPlan plan = Plan();
  const TSourceKind asked =
      edit == cxButtonEditBackupFile ? TSourceKind::skFile : TSourceKind::skDirectory;
  const TSourceKind before = plan.SourceKind;
  plan.ChooseSource(edit->text(), asked);
  // A path carried over to the other kind's edit leaves this one as it was.
  if (before == asked && plan.SourceKind != asked)
    (asked == TSourceKind::skFile ? plan.SourceFile : plan.SourceDirectory) =
        asked == TSourceKind::skFile ? saved_.SourceFile : saved_.SourceDirectory;
  ShowPlan(plan);
  Keep(plan);
}

void TfrmMainMenu::PlanEdited() {
  if (showing_)
    return;
  const BackupPlan plan = Plan();
  ShowPlan(plan);
  Keep(plan);
}

void TfrmMainMenu::ShowPlan(const BackupPlan& plan) {
  const TScopedFlag showing(showing_);
  const bool file = plan.SourceKind == TSourceKind::skFile;
  cxComboBoxType->setCurrentIndex(static_cast<int>(plan.SourceKind));
  cxButtonEditBackupFile->setText(plan.SourceFile);
  cxButtonEditBackupDir->setText(plan.SourceDirectory);
  cxButtonEditBackupToDir->setText(plan.Target);
  cxTextEditFilename->setText(plan.BaseName());
  cxComboBoxKeep->setCurrentIndex(static_cast<int>(plan.Period));
  cxCheckBoxDaily->setChecked(plan.Daily);
  if (plan.DailyTime.isValid())
    cxTimeEdit1->setTime(plan.DailyTime);
  TeCheckBoxAutoMinimize->setChecked(plan.AutoMinimize);
  cxCheckBoxVerify->setChecked(plan.Verify);
  cxCheckBoxCatchUp->setChecked(plan.CatchUp);
  LabelBackupFile->setVisible(file);
  cxButtonEditBackupFile->setVisible(file);
  LabelBackupDir->setVisible(!file);
  cxButtonEditBackupDir->setVisible(!file);
  LabelPeriodInfo->setText(PeriodExplanation(plan.Period, plan.BaseName(), startup_.now().date()));
  LabelTargetNote->setVisible(plan.TargetInsideSource());
  ShowProblems(plan);
}

// A field that is not valid is marked, says why, and is not saved.
void TfrmMainMenu::ShowProblems(const BackupPlan& plan) {
  const std::vector<TPlanProblem> problems = plan.Problems();
  const std::pair<QWidget*, TPlanField> fields[] = {
      {cxComboBoxType, TPlanField::pfSourceKind},
      {cxButtonEditBackupFile, TPlanField::pfSource},
      {cxButtonEditBackupDir, TPlanField::pfSource},
      {cxButtonEditBackupToDir, TPlanField::pfTarget},
      {cxComboBoxKeep, TPlanField::pfPeriod},
      {cxTimeEdit1, TPlanField::pfDailyTime},
  };
  QStringList shown;
  for (const auto& [control, field] : fields) {
    const QString text = plan.Source().trimmed().isEmpty() && field == TPlanField::pfSource
                             ? QString()
                             : ProblemsOf(problems, field);
    control->setProperty("invalid", !text.isEmpty());
    control->setStyleSheet(text.isEmpty() ? QString() : "border: 1px solid red");
    control->setAccessibleDescription(text);
    control->setToolTip(text);
    if (!text.isEmpty() && control->isVisibleTo(this) && !shown.contains(text))
      shown << text;
  }
  if (!saveError_.isEmpty())
    shown << "The settings are not saved: " + saveError_;
  LabelProblems->setText(shown.join(u'\n'));
  LabelProblems->setVisible(!shown.isEmpty());
}

// Fields that are valid, or empty, go to the settings file; the others keep what it holds.
void TfrmMainMenu::Keep(const BackupPlan& edited) {
  if (!planLoaded_)
    return;
  const std::vector<TPlanProblem> problems = edited.Problems();
  const auto valid = [&](TPlanField field) { return ProblemsOf(problems, field).isEmpty(); };
  BackupPlan kept = edited;
  if (!valid(TPlanField::pfSourceKind) ||
      (!valid(TPlanField::pfSource) && !edited.Source().trimmed().isEmpty())) {
    kept.SourceKind = saved_.SourceKind;
    kept.SourceFile = saved_.SourceFile;
    kept.SourceDirectory = saved_.SourceDirectory;
  }
  if (!valid(TPlanField::pfTarget) && !edited.Target.trimmed().isEmpty())
    kept.Target = saved_.Target;
  if (!valid(TPlanField::pfPeriod))
    kept.Period = saved_.Period;
  if (!valid(TPlanField::pfDailyTime))
    kept.DailyTime = saved_.DailyTime;
  if (kept == saved_)
    return;
  const BackupPlan before = saved_;
  try {
    SavePlan(places_.IniFileName, kept);
  } catch (const std::exception& error) {
    const QString reason = QString::fromStdString(error.what());
    const bool shownBefore = reason == saveError_;
    saveError_ = reason;
    ShowProblems(edited);
    if (!shownBefore)
      throw;
    return;
  }
  saveError_.clear();
  saved_ = kept;
  ShowProblems(edited);
  // Each saved change of the two switches writes the entry again.
  if (before.Daily != saved_.Daily || before.AutoMinimize != saved_.AutoMinimize)
    FollowLogonSetting();
}

// The logon entry names the program exactly while the saved plan has the daily backup on.
void TfrmMainMenu::FollowLogonSetting() {
  SetRunAtStartup(startup_.executablePath, startup_.executablePath, !saved_.Daily);
}

int TfrmMainMenu::PeriodIndex() const {
  return cxComboBoxKeep->currentIndex();
}

} // namespace vorlune::app
