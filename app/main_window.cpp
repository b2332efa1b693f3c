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
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QUrl>
#include <cstdio>

namespace vorlune::app {

namespace {

constexpr int ClientWidth = 539;
// How long after the start, or after the tick that finds its time passed, a missed daily run
// follows.
constexpr qint64 CatchUpDelaySeconds = 30;
constexpr int ClientHeight = 387;
const QString Caption = QStringLiteral("Vorlune v12.2.0.0");
const QString QuitQuestion = QStringLiteral("Are You Sure To Quit ?");
const QString BrowsePrompt = QStringLiteral("Select a folder to load data from :");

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

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->adjustSize();
  label->move(left, top);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect place) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(place);
  return button;
}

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
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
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
  client->setFixedSize(ClientWidth, ClientHeight);
  setCentralWidget(client);

  Panel1 = new QFrame(client);
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(0, 0, 129, ClientHeight);
  Panel1->setAutoFillBackground(true);
  QPalette palette = Panel1->palette();
  palette.setColor(QPalette::Window, QColor(255, 255, 128));
  Panel1->setPalette(palette);
  auto* image = new QLabel(Panel1);
  image->setObjectName("Image1");
  image->setPixmap(ImMin.pixmap(64));
  image->setGeometry(32, 24, 64, 64);
  for (auto [name, text, top] :
       {std::tuple{"LabelTitle1", "Vorlune", 110}, std::tuple{"LabelTitle2", "Backup", 150}}) {
    QLabel* title = MakeLabel(Panel1, name, text, 0, top);
    QFont font = title->font();
    font.setPointSize(18);
    font.setBold(true);
    title->setFont(font);
    title->setGeometry(0, top, 129, 36);
    title->setAlignment(Qt::AlignCenter);
  }

  cxPageControl1 = new QTabWidget(client);
  cxPageControl1->setObjectName("cxPageControl1");
  cxPageControl1->setGeometry(137, 8, 394, 292);
  cxPageControl1->setEnabled(false);
  BuildBackupPage();
  BuildRestorePage();
  BuildButtons();
  BuildTray();

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);

  FilenameEdit1.Filter = "All Files (*.*)|*.*";
  FilenameEditZip.Filter = "WinZip File (*.zip)|*.zip";
  DirectoryEdit1.Prompt = BrowsePrompt;

  setFixedSize(sizeHint());
  if (const QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - rect().center());
}

void TfrmMainMenu::BuildBackupPage() {
  cxTabSheetBackup = new QWidget;
  cxTabSheetBackup->setObjectName("cxTabSheetBackup");
  cxPageControl1->addTab(cxTabSheetBackup, "Backup");
  QWidget* page = cxTabSheetBackup;

  Label1 = MakeLabel(page, "Label1", "Backup Type", 12, 16);
  cxComboBoxType = new QComboBox(page);
  cxComboBoxType->setObjectName("cxComboBoxType");
  cxComboBoxType->addItems({"File", "Directory"});
  cxComboBoxType->setCurrentIndex(-1);
  cxComboBoxType->setGeometry(140, 12, 121, 22);

  LabelBackupFile = MakeLabel(page, "LabelBackupFile", "Backup File", 12, 50);
  cxButtonEditBackupFile = new TButtonEdit("cxButtonEditBackupFile", page);
  cxButtonEditBackupFile->setGeometry(140, 46, 236, 24);
  LabelBackupFile->hide();
  cxButtonEditBackupFile->hide();
  LabelBackupDir = MakeLabel(page, "LabelBackupDir", "Backup Directory", 12, 50);
  cxButtonEditBackupDir = new TButtonEdit("cxButtonEditBackupDir", page);
  cxButtonEditBackupDir->setGeometry(140, 46, 236, 24);

  LabelBackupToDir = MakeLabel(page, "LabelBackupToDir", "Backup To Directory", 12, 84);
  cxButtonEditBackupToDir = new TButtonEdit("cxButtonEditBackupToDir", page);
  cxButtonEditBackupToDir->setGeometry(140, 80, 236, 24);

  Label4 = MakeLabel(page, "Label4", "Backup Filename", 12, 118);
  cxTextEditFilename = new QLineEdit(page);
  cxTextEditFilename->setObjectName("cxTextEditFilename");
  cxTextEditFilename->setGeometry(140, 114, 236, 22);
  cxTextEditFilename->setEnabled(false);

  Label5 = MakeLabel(page, "Label5", "Period", 12, 150);
  Label5->setToolTip("Period To Keep");
  cxComboBoxKeep = new QComboBox(page);
  cxComboBoxKeep->setObjectName("cxComboBoxKeep");
  cxComboBoxKeep->setEditable(true);
  cxComboBoxKeep->addItems({"-", "7 Days", "30 Days", "365 Days", "All Keep"});
  cxComboBoxKeep->setCurrentIndex(2);
  cxComboBoxKeep->setGeometry(140, 146, 121, 22);
  cxCheckBoxVerify = new QCheckBox("Verify Backup", page);
  cxCheckBoxVerify->setObjectName("cxCheckBoxVerify");
  cxCheckBoxVerify->setToolTip("Test every entry of the new archive before it replaces the old");
  cxCheckBoxVerify->setChecked(true);
  cxCheckBoxVerify->setGeometry(272, 146, 110, 22);

  cxCheckBoxDaily = new QCheckBox("Auto Daily Backup", page);
  cxCheckBoxDaily->setObjectName("cxCheckBoxDaily");
  cxCheckBoxDaily->setGeometry(12, 180, 140, 22);
  cxTimeEdit1 = new QTimeEdit(QTime(0, 0), page);
  cxTimeEdit1->setObjectName("cxTimeEdit1");
  cxTimeEdit1->setDisplayFormat("HH:mm");
  cxTimeEdit1->setGeometry(160, 180, 80, 22);
  cxCheckBoxCatchUp = new QCheckBox("Run If Missed", page);
  cxCheckBoxCatchUp->setObjectName("cxCheckBoxCatchUp");
  cxCheckBoxCatchUp->setToolTip("Run a daily backup missed while Vorlune was not running");
  cxCheckBoxCatchUp->setChecked(true);
  cxCheckBoxCatchUp->setGeometry(248, 180, 140, 22);

  LabelTime = MakeLabel(page, "LabelTime", "Current Time :", 12, 212);
  LabelTimeC = MakeLabel(page, "LabelTimeC", "00:00:00", 110, 212);
  for (QLabel* label : {LabelTime, LabelTimeC}) {
    label->setStyleSheet("color: green");
    label->hide();
  }

  TeButtonBackup = MakeButton(page, "TeButtonBackup", "Start &Backup", {140, 224, 140, 30});
  MakeBold(TeButtonBackup);
  TeButtonBackup->setEnabled(false);
}

void TfrmMainMenu::BuildRestorePage() {
  cxTabSheetRestore = new QWidget;
  cxTabSheetRestore->setObjectName("cxTabSheetRestore");
  cxPageControl1->addTab(cxTabSheetRestore, "Restore");
  QWidget* page = cxTabSheetRestore;

  LabelRestoreFile = MakeLabel(page, "LabelRestoreFile", "Restore File :", 12, 16);
  cxButtonEditRestoreFile = new TButtonEdit("cxButtonEditRestoreFile", page);
  cxButtonEditRestoreFile->setGeometry(12, 36, 364, 24);
  LabelRestoreToDir = MakeLabel(page, "LabelRestoreToDir", "Restore To Directory :", 12, 72);
  cxButtonEditRestoreToDir = new TButtonEdit("cxButtonEditRestoreToDir", page);
  cxButtonEditRestoreToDir->setGeometry(12, 92, 364, 24);
  TeButtonRestore = MakeButton(page, "TeButtonRestore", "Start Restore", {140, 136, 140, 30});
  MakeBold(TeButtonRestore);
}

void TfrmMainMenu::BuildButtons() {
  QWidget* client = centralWidget();
  TeCheckBoxAutoMinimize = new QCheckBox("Minimize When Start Up", client);
  TeCheckBoxAutoMinimize->setObjectName("TeCheckBoxAutoMinimize");
  TeCheckBoxAutoMinimize->setGeometry(145, 310, 200, 22);
  TeButtonSave = MakeButton(client, "TeButtonSave", "&Save", {215, 344, 100, 30});
  TeButtonExit = MakeButton(client, "TeButtonExit", "&Minimize", {323, 344, 100, 30});
  TeButtonQuit = MakeButton(client, "TeButtonQuit", "&Quit", {431, 344, 100, 30});
  for (QPushButton* button : {TeButtonSave, TeButtonExit, TeButtonQuit})
    button->setEnabled(false);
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
  for (TButtonEdit* edit : {cxButtonEditBackupFile, cxButtonEditBackupDir, cxButtonEditBackupToDir,
                            cxButtonEditRestoreFile, cxButtonEditRestoreToDir})
    connect(edit, &TButtonEdit::buttonClicked, this,
            guard([this, edit] { cxButtonEditBackupFilePropertiesButtonClick(edit); }));
  for (QCheckBox* box : {cxCheckBoxDaily, TeCheckBoxAutoMinimize})
    connect(box, &QCheckBox::toggled, this, guard([this] { cxCheckBoxDailyPropertiesChange(); }));
  connect(TeButtonBackup, &QPushButton::clicked, this, guard([this] { TeButtonBackupClick(); }));
  connect(TeButtonRestore, &QPushButton::clicked, this, guard([this] { TeButtonRestoreClick(); }));
  connect(TeButtonSave, &QPushButton::clicked, this, guard([this] { TeButtonSaveClick(); }));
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
    IniFile = std::make_unique<platform::TIniFile>(places_.IniFileName.toStdString());
    ReadWriteSettings("R");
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
  IniFile.reset();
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

void TfrmMainMenu::TeButtonSaveClick() {
  ReadWriteSettings("W");
}

void TfrmMainMenu::cxComboBoxTypePropertiesChange() {
  const bool file = cxComboBoxType->currentIndex() == 0;
  cxTextEditFilename->setText(
      DeriveZipName(file ? cxButtonEditBackupFile->text() : cxButtonEditBackupDir->text()));
  LabelBackupFile->setVisible(file);
  cxButtonEditBackupFile->setVisible(file);
  LabelBackupDir->setVisible(!file);
  cxButtonEditBackupDir->setVisible(!file);
}

void TfrmMainMenu::cxButtonEditBackupFilePropertiesChange(TButtonEdit* sender) {
  cxTextEditFilename->setText(DeriveZipName(sender->text()));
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
  DirectoryEdit1.InitialDir = sender->text();
  DirectoryEdit1.Text = sender->text();
  DirectoryEdit1.Execute(this);
  sender->setText(DirectoryEdit1.Text);
}

void TfrmMainMenu::cxCheckBoxDailyPropertiesChange() {
  SetRunAtStartup(startup_.executablePath, startup_.executablePath, !cxCheckBoxDaily->isChecked());
}

// --- Jobs ------------------------------------------------------------------------------------

// One job at a time: a start request while a backup or a restore runs (possible because the
// progress handlers let the window work) is refused.
void TfrmMainMenu::TeButtonBackupClick() {
  if (JobRunning())
    return;
  RunBackup(BackupInputs(),
            automaticRun_ ? jobs::TRunMode::rmUnattended : jobs::TRunMode::rmInteractive);
  if (Unattended())
    exitStatus_ = ExitStatus(lastBackup_);
  AfterJob();
}

void TfrmMainMenu::RunBackup(const jobs::TBackupInputs& inputs, jobs::TRunMode mode) {
  lastBackup_ = backupJob_.Run(inputs, mode);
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
    RunBackup(SavedInputs(), jobs::TRunMode::rmUnattended);
    reply(ExitStatus(lastBackup_));
    served = true;
  }
  if (served)
    AfterJob();
}

// What a second start asks for is the saved backup, not edits the window has not saved.
jobs::TBackupInputs TfrmMainMenu::SavedInputs() const {
  if (!IniFile)
    return BackupInputs();
  const TSettings saved = LoadSettings(*IniFile, CurrentSettings());
  jobs::TBackupInputs inputs;
  inputs.typeIndex = saved.Type;
  inputs.sourceFile = saved.File;
  inputs.sourceDirectory = saved.Directory;
  inputs.targetDirectory = saved.ToDirectory;
  inputs.baseName = app::DeriveZipName(saved.Type == 0 ? saved.File : saved.Directory, saved.Type);
  inputs.periodIndex = saved.Keep;
  inputs.verify = saved.Verify;
  return inputs;
}

jobs::TBackupInputs TfrmMainMenu::BackupInputs() const {
  jobs::TBackupInputs inputs;
  inputs.typeIndex = cxComboBoxType->currentIndex();
  inputs.sourceFile = cxButtonEditBackupFile->text();
  inputs.sourceDirectory = cxButtonEditBackupDir->text();
  inputs.targetDirectory = cxButtonEditBackupToDir->text();
  inputs.baseName = cxTextEditFilename->text();
  inputs.periodIndex = PeriodIndex();
  inputs.verify = cxCheckBoxVerify->isChecked();
  return inputs;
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
  for (QWidget* control : std::initializer_list<QWidget*>{cxPageControl1, TeButtonBackup,
                                                          TeButtonSave, TeButtonExit, TeButtonQuit})
    control->setEnabled(true);
  if (FirstTick == 1) {
    FirstTick = 2;
    if (IniFile && IniFile->ReadBool("Backup", "AutoMinimize", false) &&
        cxCheckBoxDaily->isChecked())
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

// --- Settings and names ----------------------------------------------------------------------

void TfrmMainMenu::ReadWriteSettings(const QString& mode) {
  if (mode == "R")
    ApplySettings(LoadSettings(*IniFile, CurrentSettings()));
  else
    SaveSettings(*IniFile, CurrentSettings());
}

TSettings TfrmMainMenu::CurrentSettings() const {
  TSettings settings;
  settings.File = cxButtonEditBackupFile->text();
  settings.Directory = cxButtonEditBackupDir->text();
  settings.ToDirectory = cxButtonEditBackupToDir->text();
  settings.ZipName = cxTextEditFilename->text();
  settings.Keep = PeriodIndex();
  settings.Auto = cxCheckBoxDaily->isChecked();
  settings.AutoTime = cxTimeEdit1->time();
  settings.Type = cxComboBoxType->currentIndex();
  settings.AutoMinimize = TeCheckBoxAutoMinimize->isChecked();
  settings.Verify = cxCheckBoxVerify->isChecked();
  settings.CatchUp = cxCheckBoxCatchUp->isChecked();
  return settings;
}

// In the order of the settings file: the type comes after the base name, so the name shown
// is the one derived from the loaded source.
void TfrmMainMenu::ApplySettings(const TSettings& settings) {
  cxButtonEditBackupFile->setText(settings.File);
  cxButtonEditBackupDir->setText(settings.Directory);
  cxButtonEditBackupToDir->setText(settings.ToDirectory);
  cxTextEditFilename->setText(settings.ZipName);
  cxComboBoxKeep->setCurrentIndex(settings.Keep);
  cxCheckBoxDaily->setChecked(settings.Auto);
  cxTimeEdit1->setTime(settings.AutoTime);
  cxComboBoxType->setCurrentIndex(settings.Type);
  TeCheckBoxAutoMinimize->setChecked(settings.AutoMinimize);
  cxCheckBoxVerify->setChecked(settings.Verify);
  cxCheckBoxCatchUp->setChecked(settings.CatchUp);
}

QString TfrmMainMenu::DeriveZipName(const QString& path) const {
  return app::DeriveZipName(path, cxComboBoxType->currentIndex());
}

int TfrmMainMenu::PeriodIndex() const {
  return cxComboBoxKeep->findText(cxComboBoxKeep->currentText(), Qt::MatchExactly);
}

} // namespace vorlune::app
