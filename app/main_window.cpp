#include "app/main_window.h"

#include "app/autostart.h"
#include "app/error_handler.h"
#include "app/settings.h"
#include "app/text_functions.h"
#include "jobs/restore_job.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "platform/prompt_service.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

// The icons live in a static library, whose resources are registered by hand.
static void InitIconResources() {
  Q_INIT_RESOURCE(icons);
}

namespace vorlune::app {

namespace {

constexpr int ClientWidth = 539;
constexpr int ClientHeight = 387;
const QString Caption = QStringLiteral("Vorlune v12.2.0.0");
const QString QuitQuestion = QStringLiteral("Are You Sure To Quit ?");
const QString BrowsePrompt = QStringLiteral("Select a folder to load data from :");

// Every prompt answered as a closed box while a run nobody watches is going.
class TUnattendedPrompts {
public:
  explicit TUnattendedPrompts(bool active)
      : previous_(active ? platform::InstallPromptService(
                               std::make_shared<platform::TSilentPromptService>())
                         : nullptr),
        active_(active) {}
  ~TUnattendedPrompts() {
    if (active_)
      platform::InstallPromptService(previous_);
  }
  TUnattendedPrompts(const TUnattendedPrompts&) = delete;
  TUnattendedPrompts& operator=(const TUnattendedPrompts&) = delete;

private:
  std::shared_ptr<platform::TPromptService> previous_;
  bool active_;
};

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

void MakeBold(QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
}

} // namespace

QString TimeText(const QTime& time) {
  return time.toString(u"HH:mm:ss");
}

TfrmMainMenu::TfrmMainMenu(TStartup startup)
    : startup_(std::move(startup)),
      backupJob_(Archiver, QFileInfo(startup_.executablePath).absolutePath(), startup_.now) {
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
  InitIconResources();
  ImMin = QIcon(":/icons/idle.xpm");
  ImRun = QIcon(":/icons/run.xpm");
  ImWIP = QIcon(":/icons/wip.xpm");

  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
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
  image->setPixmap(QPixmap(":/icons/idle.xpm").scaled(64, 64));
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

  cxCheckBoxDaily = new QCheckBox("Auto Daily Backup", page);
  cxCheckBoxDaily->setObjectName("cxCheckBoxDaily");
  cxCheckBoxDaily->setGeometry(12, 180, 140, 22);
  cxTimeEdit1 = new QTimeEdit(QTime(0, 0), page);
  cxTimeEdit1->setObjectName("cxTimeEdit1");
  cxTimeEdit1->setDisplayFormat("HH:mm");
  cxTimeEdit1->setGeometry(160, 180, 80, 22);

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
  connect(KHTrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
              Guarded([this] { Open1Click(); });
          });
  connect(Timer1, &QTimer::timeout, this, guard([this] { Timer1Timer(); }));
  connect(qApp, &QGuiApplication::commitDataRequest, this, guard([this] { WMQueryEndSession(); }));

  Archiver.OnOverallProgress = [this](TVZBaseArchiver*, double progress,
                                      TVZProcessOperation operation, TVZProgressPhase phase,
                                      bool& cancel) {
    ArchiverOverallProgress(progress, operation, phase, cancel);
  };
  Archiver.OnFileProgress = [this](TVZBaseArchiver*, const WideString& name, double progress,
                                   TVZProcessOperation operation, TVZProgressPhase phase,
                                   bool& cancel) {
    ArchiverFileProgress(QString::fromStdU16String(name), progress, operation, phase, cancel);
  };
}

// --- Start and end ---------------------------------------------------------------------------

void TfrmMainMenu::FormCreate() {
  FirstTick = 1;
  AppDir = QFileInfo(startup_.executablePath).absolutePath();
  frmProgress = std::make_unique<jobs::TfrmProgress>();
  frmProgress->OnCancel = [this] { Guarded([this] { backupJob_.Cancel(); }); };
  try {
    PrepareLogFolder();
    IniFile =
        std::make_unique<platform::TIniFile>(IniFileName(startup_.executablePath).toStdString());
    ReadWriteSettings("R");
    Timer1->start();
    KHTrayIcon1->setIcon(ImMin);
    KHTrayIcon1->setToolTip(KHTrayIcon1->toolTip() + " - " + startup_.executablePath);
    cxPageControl1->setCurrentWidget(cxTabSheetBackup);
    QuitRequested = false;
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

void TfrmMainMenu::PrepareLogFolder() {
  const QString folder = AppDir + "/Log/Vorlune";
  if (!platform::DirectoryExists(folder.toStdU16String()) &&
      !platform::ForceDirectories(folder.toStdU16String()))
    throw platform::Exception("Cannot create " + folder.toStdString());
}

void TfrmMainMenu::closeEvent(QCloseEvent* event) {
  const bool canClose = QuitRequested;
  HideToTray();
  if (!canClose) {
    event->ignore();
    return;
  }
  event->accept();
  FormClose();
}

void TfrmMainMenu::FormClose() {
  IniFile.reset();
  KHTrayIcon1->hide();
  frmProgress->hide();
  closed_ = true;
  startup_.endProgram();
}

void TfrmMainMenu::HideToTray() {
  if (startup_.trayAvailable)
    hide();
  else
    showMinimized();
}

void TfrmMainMenu::WMQueryEndSession() {
  QuitRequested = true;
  close();
}

// --- Window handlers -------------------------------------------------------------------------

void TfrmMainMenu::Open1Click() {
  showNormal();
  raise();
  activateWindow();
}

void TfrmMainMenu::Exit1Click() {
  if (platform::PromptService().Confirm(QuitQuestion.toStdString(),
                                        platform::TPromptButtons::pbYesNo) !=
      platform::TPromptResult::prYes)
    return;
  QuitRequested = true;
  close();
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
  if (backupJob_.Running() || restoring_)
    return;
  const TUnattendedPrompts prompts(automaticRun_);
  backupJob_.Run(BackupInputs(), [this] {
    if (Unattended()) {
      QuitRequested = true;
      close();
    }
  });
}

void TfrmMainMenu::TeButtonRestoreClick() {
  if (backupJob_.Running() || restoring_)
    return;
  const TScopedFlag restoring(restoring_);
  jobs::RunRestore(Archiver, cxButtonEditRestoreFile->text(), cxButtonEditRestoreToDir->text());
}

jobs::TBackupInputs TfrmMainMenu::BackupInputs() const {
  jobs::TBackupInputs inputs;
  inputs.typeIndex = cxComboBoxType->currentIndex();
  inputs.sourceFile = cxButtonEditBackupFile->text();
  inputs.sourceDirectory = cxButtonEditBackupDir->text();
  inputs.targetDirectory = cxButtonEditBackupToDir->text();
  inputs.baseName = cxTextEditFilename->text();
  inputs.periodIndex = PeriodIndex();
  return inputs;
}

void TfrmMainMenu::ArchiverOverallProgress(double Progress, TVZProcessOperation,
                                           TVZProgressPhase ProgressPhase, bool& Cancel) {
  if (ProgressPhase == ppStart) {
    frmProgress->show();
  } else if (ProgressPhase == ppEnd) {
    frmProgress->hide();
    KHTrayIcon1->setIcon(ImMin);
  }
  frmProgress->cxgOverall->setValue(jobs::RoundProgress(Progress));
  Cancel = frmProgress->Cancelled;
  if (Cancel) {
    KHTrayIcon1->setIcon(ImMin);
    frmProgress->hide();
  }
  QCoreApplication::processEvents();
}

void TfrmMainMenu::ArchiverFileProgress(const QString& FileName, double Progress,
                                        TVZProcessOperation, TVZProgressPhase, bool& Cancel) {
  const int rounded = jobs::RoundProgress(Progress);
  frmProgress->cxgFile->setValue(rounded);
  frmProgress->lbFile->setText(FileName);
  KHTrayIcon1->setIcon(rounded % 2 != 0 ? ImWIP : ImRun);
  Cancel = frmProgress->Cancelled;
  if (Cancel) {
    KHTrayIcon1->setIcon(ImMin);
    frmProgress->hide();
  }
  QCoreApplication::processEvents();
}

// --- Timer -----------------------------------------------------------------------------------

void TfrmMainMenu::Timer1Timer() {
  if (Unattended()) {
    Timer1->stop();
    ClickBackupAutomatically();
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
  const QTime now = startup_.now().time();
  if (cxCheckBoxDaily->isChecked() && TimeText(cxTimeEdit1->time()) == TimeText(now))
    ClickBackupAutomatically();
  LabelTimeC->setText(TimeText(now));
  const bool daily = cxCheckBoxDaily->isChecked();
  LabelTime->setVisible(daily);
  LabelTimeC->setVisible(daily);
  LabelTime->repaint();
  LabelTimeC->repaint();
}

bool TfrmMainMenu::Unattended() const {
  return !startup_.arguments.isEmpty() && startup_.arguments.first().toLower() == "-a";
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
    LoadSettings(*IniFile, *this);
  else
    SaveSettings(*IniFile, *this);
}

QString TfrmMainMenu::DeriveZipName(const QString& path) const {
  return app::DeriveZipName(path, cxComboBoxType->currentIndex());
}

int TfrmMainMenu::PeriodIndex() const {
  return cxComboBoxKeep->findText(cxComboBoxKeep->currentText(), Qt::MatchExactly);
}

} // namespace vorlune::app
