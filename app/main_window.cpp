#include "app/main_window.h"

#include "app/archive_catalogue.h"
#include "app/autostart.h"
#include "app/backup_list.h"
#include "app/desktop_notifier.h"
#include "app/error_handler.h"
#include "app/program_icons.h"
#include "app/text_functions.h"
#include "jobs/remote_copy.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "platform/prompt_service.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

namespace vorlune::app {

namespace {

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

void MakeBold(QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
}

} // namespace

TfrmMainMenu::TfrmMainMenu(TStartup startup)
    : startup_(std::move(startup)), service_(std::make_unique<BackupService>(startup_)) {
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

// Notes break their lines where they say so: a label that wraps by itself asks for height
// the window's layout does not give it, and is cut.
QLabel* NoteLabel(QWidget* page, const char* name) {
  auto* label = new QLabel(page);
  label->setObjectName(name);
  return label;
}

// A limit of the plan's archives; 0 is none, said in words.
QSpinBox* LimitBox(QWidget* page, const char* name, const QString& suffix, const QString& unlimited,
                   int maximum) {
  auto* box = new QSpinBox(page);
  box->setObjectName(name);
  box->setRange(0, maximum);
  box->setSuffix(suffix);
  box->setSpecialValueText(unlimited);
  box->setPrefix("Keep at most ");
  box->setAccessibleName("Keep at most" + suffix);
  return box;
}

// The period's explanation with the archive names on a line of their own.
QString TwoLines(QString text) {
  const qsizetype colon = text.indexOf(": ");
  if (colon >= 0)
    text.replace(colon, 2, ":\n");
  return text;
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
  cxListMoreDirs = new QListWidget(page);
  cxListMoreDirs->setObjectName("cxListMoreDirs");
  cxListMoreDirs->setSelectionMode(QAbstractItemView::ExtendedSelection);
  cxListMoreDirs->setMaximumHeight(cxListMoreDirs->fontMetrics().height() * 4 + 8);
  cxListMoreDirs->setToolTip("Folders backed up beside the backup directory, each in a folder of "
                             "its own name in the archive");
  LabelMoreDirs = FieldLabel(page, "LabelMoreDirs", "Also Back Up", cxListMoreDirs);
  TeButtonAddDir = new QPushButton("&Add Folder…", page);
  TeButtonAddDir->setObjectName("TeButtonAddDir");
  TeButtonRemoveDir = new QPushButton("&Remove", page);
  TeButtonRemoveDir->setObjectName("TeButtonRemoveDir");
  auto* moreButtons = new QVBoxLayout;
  moreButtons->addWidget(TeButtonAddDir);
  moreButtons->addWidget(TeButtonRemoveDir);
  moreButtons->addStretch();
  auto* moreRow = new QHBoxLayout;
  moreRow->addWidget(cxListMoreDirs, 1);
  moreRow->addLayout(moreButtons);
  grid->addWidget(LabelMoreDirs, row, 0, Qt::AlignTop);
  grid->addLayout(moreRow, row++, 1);

  cxTextEditExclude = new QLineEdit(page);
  cxTextEditExclude->setObjectName("cxTextEditExclude");
  cxTextEditExclude->setPlaceholderText("*.log; cache; /home/ann/Projects/build");
  cxTextEditExclude->setToolTip("Masks and folders below the backup directory to leave out, "
                                "separated by \";\"");
  LabelExclude = FieldLabel(page, "LabelExclude", "E&xclude", cxTextEditExclude);
  addRow(LabelExclude, cxTextEditExclude);

  cxButtonEditBackupToDir = new TButtonEdit("cxButtonEditBackupToDir", page);
  LabelBackupToDir =
      FieldLabel(page, "LabelBackupToDir", "Backup To Directory", cxButtonEditBackupToDir->Edit());
  NameBrowseButton(cxButtonEditBackupToDir, "Choose the folder for the backups");
  addRow(LabelBackupToDir, cxButtonEditBackupToDir);
  LabelTargetNote = NoteLabel(page, "LabelTargetNote");
  LabelTargetNote->setText("The backup folder lies inside the folder backed up:\nit is left out "
                           "of the backup, with its archives.");
  LabelTargetNote->hide();
  addNote(LabelTargetNote);

  cxTextEditRemote = new QLineEdit(page);
  cxTextEditRemote->setObjectName("cxTextEditRemote");
  cxTextEditRemote->setPlaceholderText("remote:bucket/folder");
  cxTextEditRemote->setToolTip("An rclone remote and folder that keeps a copy of every new "
                               "archive; its credentials stay in rclone's configuration");
  LabelRemote = FieldLabel(page, "LabelRemote", "Copy to remote", cxTextEditRemote);
  TeButtonTestRemote = new QPushButton("&Test", page);
  TeButtonTestRemote->setObjectName("TeButtonTestRemote");
  TeButtonTestRemote->setToolTip("List the remote folder");
  auto* remoteRow = new QHBoxLayout;
  remoteRow->addWidget(cxTextEditRemote, 1);
  remoteRow->addWidget(TeButtonTestRemote);
  grid->addWidget(LabelRemote, row, 0);
  grid->addLayout(remoteRow, row++, 1);
  LabelRemoteNote = NoteLabel(page, "LabelRemoteNote");
  LabelRemoteNote->hide();
  addNote(LabelRemoteNote);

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
  cxCheckBoxReuse = new QCheckBox("Reuse unchanged files", page);
  cxCheckBoxReuse->setObjectName("cxCheckBoxReuse");
  cxCheckBoxReuse->setToolTip("Copy the files that did not change from the newest good backup "
                              "instead of compressing them again");
  cxCheckBoxReuse->setChecked(true);
  cxSpinKeepArchives =
      LimitBox(page, "cxSpinKeepArchives", " archives", "Any number of archives", 9999);
  cxSpinKeepArchives->setToolTip("Remove the oldest archives of this backup after a good run "
                                 "while there are more than this many");
  cxSpinKeepMegabytes =
      LimitBox(page, "cxSpinKeepMegabytes", " MB in all", "Any total size", 999999999);
  cxSpinKeepMegabytes->setToolTip("Remove the oldest archives of this backup after a good run "
                                  "while they take more than this many megabytes together");
  cxCheckBoxEncrypt = new QCheckBox("Encrypt (AES-256)", page);
  cxCheckBoxEncrypt->setObjectName("cxCheckBoxEncrypt");
  cxCheckBoxEncrypt->setToolTip("Encrypt every entry under the password kept in the desktop's "
                                "secret store");
  TeButtonPassword = new QPushButton("Pass&word…", page);
  TeButtonPassword->setObjectName("TeButtonPassword");
  TeButtonPassword->setToolTip("Set the password of encrypted backups");
  auto* periodRow = new QHBoxLayout;
  periodRow->addWidget(cxComboBoxKeep);
  periodRow->addWidget(cxCheckBoxVerify);
  periodRow->addWidget(cxCheckBoxReuse);
  periodRow->addWidget(cxSpinKeepArchives);
  periodRow->addWidget(cxSpinKeepMegabytes);
  periodRow->addWidget(cxCheckBoxEncrypt);
  periodRow->addWidget(TeButtonPassword);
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

  LabelTime = new QLabel("Current Time:", page);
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

  LabelLastBackup = NoteLabel(page, "LabelLastBackup");
  LabelNextBackup = NoteLabel(page, "LabelNextBackup");
  for (QLabel* label : {LabelLastBackup, LabelNextBackup})
    grid->addWidget(label, row++, 0, 1, 2);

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
  auto* grid = new QGridLayout(page);
  int row = 0;
  const int lines = page->fontMetrics().height();

  cxListBackups = new QTreeWidget(page);
  cxListBackups->setObjectName("cxListBackups");
  cxListBackups->setHeaderLabels({"Date", "Slot", "Size", "Entries", "Result", "Where"});
  cxListBackups->setRootIsDecorated(false);
  cxListBackups->setUniformRowHeights(true);
  cxListBackups->setMinimumHeight(lines * 5);
  LabelBackups = FieldLabel(page, "LabelBackups", "Bac&kups", cxListBackups);
  TeButtonAddArchive = new QPushButton("A&dd Archive…", page);
  TeButtonAddArchive->setObjectName("TeButtonAddArchive");
  TeButtonAddArchive->setToolTip("Add a ZIP archive from elsewhere to the list");
  TeButtonRefreshBackups = new QPushButton("Re&fresh", page);
  TeButtonRefreshBackups->setObjectName("TeButtonRefreshBackups");
  auto* listButtons = new QVBoxLayout;
  listButtons->addWidget(TeButtonAddArchive);
  listButtons->addWidget(TeButtonRefreshBackups);
  listButtons->addStretch();
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(cxListBackups, 1);
  listRow->addLayout(listButtons);
  grid->addWidget(LabelBackups, row, 0, Qt::AlignTop);
  grid->addLayout(listRow, row++, 1);

  cxButtonEditRestoreFile = new TButtonEdit("cxButtonEditRestoreFile", page);
  LabelRestoreFile =
      FieldLabel(page, "LabelRestoreFile", "Restore File:", cxButtonEditRestoreFile->Edit());
  NameBrowseButton(cxButtonEditRestoreFile, "Choose the archive to restore");
  grid->addWidget(LabelRestoreFile, row, 0);
  grid->addWidget(cxButtonEditRestoreFile, row++, 1);

  cxTextEditRestoreSearch = new QLineEdit(page);
  cxTextEditRestoreSearch->setObjectName("cxTextEditRestoreSearch");
  cxTextEditRestoreSearch->setPlaceholderText("Name, part of a path, or a mask such as *.odt");
  cxTextEditRestoreSearch->setClearButtonEnabled(true);
  auto* searchLabel = FieldLabel(page, "LabelRestoreSearch", "&Search", cxTextEditRestoreSearch);
  TeButtonSelectAll = new QPushButton("Select &Everything", page);
  TeButtonSelectAll->setObjectName("TeButtonSelectAll");
  TeButtonSelectNone = new QPushButton("Clear C&hoice", page);
  TeButtonSelectNone->setObjectName("TeButtonSelectNone");
  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(cxTextEditRestoreSearch, 1);
  searchRow->addWidget(TeButtonSelectAll);
  searchRow->addWidget(TeButtonSelectNone);
  grid->addWidget(searchLabel, row, 0);
  grid->addLayout(searchRow, row++, 1);

  RestoreTree = new TArchiveTreeModel(this);
  remote_ = new TRemoteBackups(this);
  cxTreeRestore = new QTreeView(page);
  cxTreeRestore->setObjectName("cxTreeRestore");
  cxTreeRestore->setModel(RestoreTree);
  cxTreeRestore->setUniformRowHeights(true);
  cxTreeRestore->setAccessibleName("Entries of the backup");
  cxTreeRestore->setMinimumHeight(lines * 8);
  cxTreeRestore->header()->setStretchLastSection(false);
  cxTreeRestore->header()->setSectionResizeMode(TArchiveTreeModel::tcName, QHeaderView::Stretch);
  cxTreeRestore->header()->setSectionResizeMode(TArchiveTreeModel::tcSize,
                                                QHeaderView::ResizeToContents);
  cxTreeRestore->header()->setSectionResizeMode(TArchiveTreeModel::tcDate,
                                                QHeaderView::ResizeToContents);
  grid->addWidget(cxTreeRestore, row++, 0, 1, 2);
  LabelRestoreTree = NoteLabel(page, "LabelRestoreTree");
  grid->addWidget(LabelRestoreTree, row++, 0, 1, 2);

  auto* places = new QGridLayout;
  cxRadioOriginalPlace = new QRadioButton("&Original location", page);
  cxRadioOriginalPlace->setObjectName("cxRadioOriginalPlace");
  LabelOriginalPlace = NoteLabel(page, "LabelOriginalPlace");
  cxRadioOtherDir = new QRadioButton("Another &folder:", page);
  cxRadioOtherDir->setObjectName("cxRadioOtherDir");
  cxButtonEditRestoreToDir = new TButtonEdit("cxButtonEditRestoreToDir", page);
  cxButtonEditRestoreToDir->Edit()->setAccessibleName("Restore To Directory");
  NameBrowseButton(cxButtonEditRestoreToDir, "Choose the folder to restore into");
  LabelRestoreToDir = new QLabel("Restore To:", page);
  LabelRestoreToDir->setObjectName("LabelRestoreToDir");
  places->addWidget(cxRadioOriginalPlace, 0, 0);
  places->addWidget(LabelOriginalPlace, 0, 1);
  places->addWidget(cxRadioOtherDir, 1, 0);
  places->addWidget(cxButtonEditRestoreToDir, 1, 1);
  places->setColumnStretch(1, 1);
  auto* destination = new QButtonGroup(page);
  destination->addButton(cxRadioOriginalPlace);
  destination->addButton(cxRadioOtherDir);
  grid->addWidget(LabelRestoreToDir, row, 0, Qt::AlignTop);
  grid->addLayout(places, row++, 1);

  cxRadioKeepNewer =
      new QRadioButton("Keep files on disk that are as new or newer; ask about older ones", page);
  cxRadioKeepNewer->setObjectName("cxRadioKeepNewer");
  cxRadioKeepNewer->setChecked(true);
  cxRadioOverwrite = new QRadioButton("Always overwrite (roll back to the backup)", page);
  cxRadioOverwrite->setObjectName("cxRadioOverwrite");
  auto* policy = new QButtonGroup(page);
  policy->addButton(cxRadioKeepNewer);
  policy->addButton(cxRadioOverwrite);
  auto* policies = new QVBoxLayout;
  policies->addWidget(cxRadioKeepNewer);
  policies->addWidget(cxRadioOverwrite);
  auto* conflictsLabel = new QLabel("Existing Files:", page);
  conflictsLabel->setObjectName("LabelRestoreConflicts");
  grid->addWidget(conflictsLabel, row, 0, Qt::AlignTop);
  grid->addLayout(policies, row++, 1);

  TeButtonRestore = new QPushButton("Start &Restore", page);
  TeButtonRestore->setObjectName("TeButtonRestore");
  MakeBold(TeButtonRestore);
  grid->addWidget(TeButtonRestore, row++, 0, 1, 2, Qt::AlignHCenter);

  cxMemoRestoreSummary = new QPlainTextEdit(page);
  cxMemoRestoreSummary->setObjectName("cxMemoRestoreSummary");
  cxMemoRestoreSummary->setReadOnly(true);
  cxMemoRestoreSummary->setAccessibleName("What the restore did");
  cxMemoRestoreSummary->setMaximumHeight(lines * 6);
  cxMemoRestoreSummary->hide();
  grid->addWidget(cxMemoRestoreSummary, row++, 0, 1, 2);
  grid->setRowStretch(3, 1);
  grid->setColumnStretch(1, 1);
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
  connect(cxTextEditExclude, &QLineEdit::textChanged, this, guard([this] { PlanEdited(); }));
  connect(cxTextEditRemote, &QLineEdit::textChanged, this, guard([this] { PlanEdited(); }));
  connect(TeButtonTestRemote, &QPushButton::clicked, this,
          guard([this] { TeButtonTestRemoteClick(); }));
  connect(cxComboBoxKeep, &QComboBox::currentIndexChanged, this, guard([this] { PlanEdited(); }));
  connect(cxTimeEdit1, &QTimeEdit::timeChanged, this, guard([this] {
            dailyTimeInvalid_ = false;
            PlanEdited();
          }));
  for (TButtonEdit* edit : {cxButtonEditBackupFile, cxButtonEditBackupDir, cxButtonEditBackupToDir,
                            cxButtonEditRestoreFile, cxButtonEditRestoreToDir})
    connect(edit, &TButtonEdit::buttonClicked, this,
            guard([this, edit] { cxButtonEditBackupFilePropertiesButtonClick(edit); }));
  connect(TeButtonAddDir, &QPushButton::clicked, this, guard([this] { TeButtonAddDirClick(); }));
  connect(TeButtonRemoveDir, &QPushButton::clicked, this,
          guard([this] { TeButtonRemoveDirClick(); }));
  connect(TeButtonPassword, &QPushButton::clicked, this,
          guard([this] { TeButtonPasswordClick(); }));
  for (QCheckBox* box : {cxCheckBoxDaily, TeCheckBoxAutoMinimize, cxCheckBoxVerify, cxCheckBoxReuse,
                         cxCheckBoxCatchUp, cxCheckBoxEncrypt})
    connect(box, &QCheckBox::toggled, this, guard([this] { PlanEdited(); }));
  for (QSpinBox* box : {cxSpinKeepArchives, cxSpinKeepMegabytes})
    connect(box, &QSpinBox::valueChanged, this, guard([this] { PlanEdited(); }));
  connect(TeButtonBackup, &QPushButton::clicked, this, guard([this] { TeButtonBackupClick(); }));
  connect(TeButtonRestore, &QPushButton::clicked, this, guard([this] { TeButtonRestoreClick(); }));
  connect(TeButtonAddArchive, &QPushButton::clicked, this,
          guard([this] { TeButtonAddArchiveClick(); }));
  connect(TeButtonRefreshBackups, &QPushButton::clicked, this, guard([this] { ShowBackups(); }));
  connect(cxPageControl1, &QTabWidget::currentChanged, this, guard([this] {
            if (cxPageControl1->currentWidget() == cxTabSheetRestore)
              ShowBackups();
          }));
  connect(remote_, &TRemoteBackups::Listed, this, [this](const QList<TBackupCopy>& backups) {
    remoteBackups_ = WithLoggedCopies(backups, service_->Places().LogRoot, localBackups_);
    for (TBackupCopy& copy : remoteBackups_)
      copy.Entries = remoteEntries_.value(RemoteKey(copy), copy.Entries);
    ShowBackupRows();
  });
  connect(remote_, &TRemoteBackups::FetchDone, this,
          [this](const QString& archive, const QString& file, const QString& error) {
            if (archive != fetching_)
              return;
            fetching_.clear();
            if (!error.isEmpty()) {
              LabelRestoreTree->setText(error);
              LabelRestoreTree->setStyleSheet("color: #b00000");
              return;
            }
            Guarded([&] { ShowCatalogue(archive, file); });
          });
  connect(cxListBackups, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
    if (current)
      Guarded([&] { OpenBackup(current->data(0, Qt::UserRole).toString()); });
  });
  connect(cxButtonEditRestoreFile->Edit(), &QLineEdit::returnPressed, this,
          guard([this] { OpenBackup(cxButtonEditRestoreFile->text().trimmed()); }));
  connect(cxTextEditRestoreSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
    RestoreTree->SetFilter(text);
    // Few matches are shown unfolded; many stay folded, and quick.
    if (!text.trimmed().isEmpty() && RestoreTree->ShownCount() <= 500)
      cxTreeRestore->expandAll();
  });
  connect(TeButtonSelectAll, &QPushButton::clicked, this, [this] { RestoreTree->ChooseAll(true); });
  connect(TeButtonSelectNone, &QPushButton::clicked, this,
          [this] { RestoreTree->ChooseAll(false); });
  connect(cxButtonEditRestoreToDir, &TButtonEdit::textChanged, this, [this](const QString& text) {
    if (!text.trimmed().isEmpty())
      cxRadioOtherDir->setChecked(true);
  });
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
  ConnectService();
}

// The window only watches the service's jobs: it shows their progress and reports.
void TfrmMainMenu::ConnectService() {
  BackupService* service = service_.get();
  service->Notify = [this](const QString& title, const QString& text) {
    ShowNotification(title, text);
  };
  connect(service, &BackupService::Searching, this,
          [this](int found) { ArchiverSearching(found); });
  connect(service, &BackupService::OverallProgress, this, [this](double progress, int phase) {
    if (phase == ppStart)
      sinceOperationStart_.start();
    ArchiverOverallProgress(progress, static_cast<TVZProgressPhase>(phase));
  });
  connect(service, &BackupService::FileProgress, this,
          [this](const QString& name, double progress, int file, int files, bool testing,
                 qint64 doneBytes, qint64 totalBytes) {
            frmProgress->ShowCounts({testing, file, files, doneBytes, totalBytes},
                                    sinceOperationStart_.elapsed());
            ArchiverFileProgress(name, progress);
          });
  connect(service, &BackupService::Copying, this,
          [this](const QString& remoteFile, qint64 bytes, qint64 totalBytes, double rate,
                 qint64 secondsLeft) {
            if (!QuitRequested && !frmProgress->isVisible())
              frmProgress->show();
            frmProgress->ShowCopy(remoteFile, bytes, totalBytes, rate, secondsLeft);
            KHTrayIcon1->setIcon(bytes / (1 << 20) % 2 != 0 ? ImWIP : ImRun);
          });
  connect(service, &BackupService::BackupFinished, this,
          [this](const jobs::TBackupOutcome& outcome, bool watched) {
            ResetProgress();
            if (cxPageControl1->currentWidget() == cxTabSheetRestore)
              Guarded([this] { ShowBackups(); });
            // A quit asked for during the run is not held up by its report.
            if (watched && !QuitRequested)
              Guarded([&] { ReportBackup(outcome); });
          });
  connect(service, &BackupService::RestoreFinished, this,
          [this](const jobs::TRestoreOutcome& outcome) {
            ResetProgress();
            if (!QuitRequested)
              Guarded([&] { ShowRestoreSummary(outcome); });
          });
  connect(service, &BackupService::JobFinished, this, [this] {
    if (QuitRequested)
      close();
  });
  connect(service, &BackupService::ShowRequested, this, [this] { Open1Click(); });
  connect(service, &BackupService::StatusChanged, this, [this] { ShowStatus(); });
}

// --- Start and end ---------------------------------------------------------------------------

void TfrmMainMenu::FormCreate() {
  FirstTick = 1;
  frmProgress = std::make_unique<TfrmProgress>();
  frmProgress->setWindowIcon(ImMin);
  frmProgress->OnCancel = [this] { service_->Cancel(); };
  try {
    service_->Prepare();
    saved_ = service_->SavedPlan();
    dailyTimeInvalid_ = !saved_.DailyTime.isValid();
    planLoaded_ = true;
    ShowPlan(saved_);
    FollowLogonSetting();
    Timer1->start();
    service_->StartClock();
    KHTrayIcon1->setIcon(ImMin);
    KHTrayIcon1->setToolTip(KHTrayIcon1->toolTip() + " - " + startup_.executablePath);
    trayTitle_ = KHTrayIcon1->toolTip();
    ShowStatus();
    cxPageControl1->setCurrentWidget(cxTabSheetBackup);
    QuitRequested = false;
    service_->OpenChannel();
  } catch (const std::exception& error) {
    ShowException(error);
  }
  // The loaded plan's texts decide the size.
  adjustSize();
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
  service_->Stop();
  startup_.endProgram(0);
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

// Quits once no job runs: a running one is cancelled first and the window closes after it.
void TfrmMainMenu::RequestQuit() {
  QuitRequested = true;
  if (!JobRunning()) {
    close();
    return;
  }
  service_->Cancel();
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
  const QString log = jobs::LogFileName(service_->Places().LogRoot, startup_.now().date());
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
  if (sender == cxButtonEditRestoreFile) {
    TeButtonAddArchiveClick();
    return;
  }
  if (sender == cxButtonEditBackupFile) {
    FilenameEdit1.Text = sender->text();
    FilenameEdit1.Execute(this);
    sender->setText(ReplaceChar(FilenameEdit1.Text, "\"", ""));
    return;
  }
  DirectoryEdit1.Prompt = sender->Button()->accessibleName();
  DirectoryEdit1.InitialDir = sender->text();
  DirectoryEdit1.Text = sender->text();
  DirectoryEdit1.Execute(this);
  sender->setText(DirectoryEdit1.Text);
}

// --- Jobs ------------------------------------------------------------------------------------

// One job at a time: the service refuses a start while a backup or a restore runs.
void TfrmMainMenu::TeButtonBackupClick() {
  service_->StartBackup(BackupService::TTrigger::tgUser, Plan());
}

// The page's own fields say what is restored where; nothing runs on a guess.
void TfrmMainMenu::TeButtonRestoreClick() {
  if (JobRunning())
    return;
  const QString archive = cxButtonEditRestoreFile->text().trimmed();
  if (archive.isEmpty())
    return ShowRestoreNote("Choose a backup to restore from.");
  if (RestoreTree->Catalogue().Archive != archive)
    OpenBackup(archive);
  if (RestoreTree->Catalogue().Archive != archive || RestoreTree->Catalogue().Entries.empty())
    return ShowRestoreNote(LabelRestoreTree->text());
  jobs::TRestoreRequest request;
  request.Archive = archive;
  request.Chosen = RestoreTree->ChosenNames();
  if (request.Chosen.isEmpty())
    return ShowRestoreNote(
        "Nothing is chosen: tick the files and folders to restore, or Select Everything.");
  request.Target = cxRadioOriginalPlace->isChecked() ? Plan().RestoreLocation()
                                                     : cxButtonEditRestoreToDir->text().trimmed();
  if (request.Target.isEmpty())
    return ShowRestoreNote("Choose the folder to restore into.");
  request.Policy = cxRadioOverwrite->isChecked() ? jobs::TOverwritePolicy::opAlways
                                                 : jobs::TOverwritePolicy::opAsk;
  if (service_->StartRestore(request, RestoreTree->Catalogue().Encrypted()))
    ShowRestoreNote("Restoring into " + request.Target + "…");
}

void TfrmMainMenu::TeButtonAddArchiveClick() {
  FilenameEditZip.Text = cxButtonEditRestoreFile->text();
  if (!FilenameEditZip.Execute(this))
    return;
  const QString archive = ReplaceChar(FilenameEditZip.Text, "\"", "").trimmed();
  if (archive.isEmpty())
    return;
  if (!addedArchives_.contains(archive))
    addedArchives_ << archive;
  ShowBackups();
  OpenBackup(archive);
}

// The remote's backups join the list when rclone has listed them.
void TfrmMainMenu::ShowBackups() {
  const BackupPlan plan = Plan();
  localBackups_ =
      ListBackups(plan.Target, plan.BaseName(), addedArchives_, service_->Places().LogRoot);
  remoteBackups_.clear();
  if (!plan.Remote.trimmed().isEmpty())
    remote_->List(plan.Remote.trimmed(), plan.BaseName());
  ShowBackupRows();
}

void TfrmMainMenu::ShowBackupRows() {
  const QList<TBackupCopy> copies = WithRemote(localBackups_, remoteBackups_);
  const QSignalBlocker quiet(cxListBackups);
  cxListBackups->clear();
  const QString open = RestoreTree->Catalogue().Archive;
  for (const TBackupCopy& copy : copies) {
    auto* item = new QTreeWidgetItem(cxListBackups);
    item->setText(0, copy.Written.isValid() ? QLocale().toString(copy.Written, QLocale::ShortFormat)
                                            : QString());
    item->setText(1, copy.Slot);
    item->setText(2, copy.Size >= 0 ? QLocale().formattedDataSize(copy.Size) : QString());
    item->setText(3, copy.Entries >= 0 ? QString::number(copy.Entries) : QString());
    if (copy.Remote && !copy.Readable())
      item->setText(4, copy.Problem);
    else
      item->setText(4, copy.Readable() ? copy.ResultText()
                                       : copy.Problem + " (log: " + copy.ResultText() + ")");
    item->setText(5, copy.Where());
    for (int column = 0; column < cxListBackups->columnCount(); ++column)
      item->setToolTip(column, copy.Path);
    if (!copy.Readable())
      item->setForeground(4, QColor(0xb0, 0, 0));
    // A remote that could not be listed is no backup to open.
    item->setData(0, Qt::UserRole, copy.Remote && !copy.Readable() ? QString() : copy.Path);
    if (copy.Path == open)
      cxListBackups->setCurrentItem(item);
  }
  for (int column = 0; column < cxListBackups->columnCount(); ++column)
    cxListBackups->resizeColumnToContents(column);
}

// A fetched remote backup's row shows its entries from then on, while it is the same archive.
void TfrmMainMenu::CountRemoteEntries(const QString& archive, int entries) {
  for (TBackupCopy& copy : remoteBackups_)
    if (copy.Path == archive && copy.Entries != entries) {
      copy.Entries = entries;
      remoteEntries_.insert(RemoteKey(copy), entries);
      ShowBackupRows();
      return;
    }
}

QString TfrmMainMenu::RemoteKey(const TBackupCopy& copy) {
  return copy.Path + u'|' + QString::number(copy.Size) + u'|' +
         copy.Written.toString(Qt::ISODateWithMs);
}

// A remote backup's catalogue is read from a copy fetched on a thread of its own; the page
// keeps that copy while the backup is open. Its restore fetches the archive anew, checked.
void TfrmMainMenu::OpenBackup(const QString& archive) {
  if (archive.isEmpty())
    return;
  cxButtonEditRestoreFile->setText(archive);
  {
    const QSignalBlocker quiet(cxTextEditRestoreSearch);
    cxTextEditRestoreSearch->clear();
  }
  if (jobs::IsRemotePath(archive)) {
    if (fetching_ == archive)
      return;
    fetching_ = archive;
    TCatalogue none;
    RestoreTree->SetCatalogue(std::move(none));
    LabelRestoreTree->setText("Fetching " + archive + " …");
    LabelRestoreTree->setStyleSheet(QString());
    remote_->Fetch(archive);
    return;
  }
  fetching_.clear();
  ShowCatalogue(archive, archive);
}

// The catalogue of `file`, shown as that of `archive`.
void TfrmMainMenu::ShowCatalogue(const QString& archive, const QString& file) {
  try {
    TCatalogue catalogue = ReadCatalogue(file);
    catalogue.Archive = archive;
    QString note = QStringLiteral("%1 entries").arg(catalogue.Entries.size());
    if (catalogue.Encrypted())
      note += ", encrypted";
    for (const QString& finding : catalogue.Damage)
      note += "\nThe archive is damaged: " + finding + ".";
    LabelRestoreTree->setText(note);
    LabelRestoreTree->setStyleSheet(catalogue.Damage.isEmpty() ? QString() : "color: #b00000");
    const int entries = static_cast<int>(catalogue.Entries.size());
    RestoreTree->SetCatalogue(std::move(catalogue));
    if (file != archive)
      CountRemoteEntries(archive, entries);
  } catch (const std::exception& error) {
    TCatalogue none;
    none.Archive = archive;
    RestoreTree->SetCatalogue(std::move(none));
    LabelRestoreTree->setText("Cannot open " + archive + ": " + error.what());
    LabelRestoreTree->setStyleSheet("color: #b00000");
  }
}

void TfrmMainMenu::TeButtonAddDirClick() {
  DirectoryEdit1.Prompt = "Choose a folder to back up as well";
  DirectoryEdit1.InitialDir = cxButtonEditBackupDir->text();
  DirectoryEdit1.Text.clear();
  if (!DirectoryEdit1.Execute(this) || DirectoryEdit1.Text.trimmed().isEmpty())
    return;
  cxListMoreDirs->addItem(DirectoryEdit1.Text);
  PlanEdited();
}

void TfrmMainMenu::TeButtonRemoveDirClick() {
  const QList<QListWidgetItem*> selected = cxListMoreDirs->selectedItems();
  if (selected.isEmpty())
    return;
  qDeleteAll(selected);
  PlanEdited();
}

void TfrmMainMenu::TeButtonPasswordClick() {
  std::string password;
  if (!platform::AskPassword("Backup password", "Enter password: ", password))
    return;
  service_->KeepPassword(QString::fromStdString(password));
}

// rclone may take a while to reach a remote: it lists the folder on a thread of its own, and
// the answer shows below the field.
void TfrmMainMenu::TeButtonTestRemoteClick() {
  const QString remote = cxTextEditRemote->text().trimmed();
  TeButtonTestRemote->setEnabled(false);
  LabelRemoteNote->setText("Listing " + remote + " …");
  LabelRemoteNote->show();
  auto answer = std::make_shared<QString>();
  QThread* thread =
      QThread::create([remote, answer] { *answer = jobs::TRemoteCopy().Test(remote); });
  connect(thread, &QThread::finished, this, [this, thread, answer] {
    LabelRemoteNote->setText(*answer);
    TeButtonTestRemote->setEnabled(true);
    thread->deleteLater();
  });
  thread->start();
}

// The summary stays on the page, beside the backup and the folder it speaks of.
void TfrmMainMenu::ShowRestoreSummary(const jobs::TRestoreOutcome& outcome) {
  cxMemoRestoreSummary->setPlainText(outcome.Summary());
  cxMemoRestoreSummary->setStyleSheet(outcome.Complete() ? QString() : "color: #b00000");
  cxMemoRestoreSummary->show();
}

void TfrmMainMenu::ShowRestoreNote(const QString& text) {
  cxMemoRestoreSummary->setPlainText(text);
  cxMemoRestoreSummary->setStyleSheet(QString());
  cxMemoRestoreSummary->show();
}

// The original location is offered when the plan names one folder that all entries belong
// below.
void TfrmMainMenu::ShowRestoreLocation(const BackupPlan& plan) {
  const QString location = plan.RestoreLocation();
  const bool known = !location.trimmed().isEmpty();
  LabelOriginalPlace->setText(known ? location
                                    : QStringLiteral("not known: the plan has no single folder"));
  cxRadioOriginalPlace->setEnabled(known);
  if (!known)
    cxRadioOtherDir->setChecked(true);
  else if (!cxRadioOtherDir->isChecked())
    cxRadioOriginalPlace->setChecked(true);
}

// Tells the user what kept a backup of theirs from OK.
void TfrmMainMenu::ReportBackup(const jobs::TBackupOutcome& outcome) {
  if (outcome.Status == jobs::TRunStatus::rsOk && outcome.Logged)
    return;
  if (!outcome.Error.isEmpty())
    platform::PromptService().ShowError(outcome.Error.toStdString());
}

// Without a tray icon of its own (a desktop without a notification area) the program asks
// the desktop's notification service directly.
void TfrmMainMenu::ShowNotification(const QString& title, const QString& text) {
  if (KHTrayIcon1->isVisible() && QSystemTrayIcon::supportsMessages())
    KHTrayIcon1->showMessage("Vorlune: " + title, text, QSystemTrayIcon::Warning);
  else
    NotifyDesktop(title, text + "\nLog: " +
                             jobs::LogFileName(service_->Places().LogRoot, startup_.now().date()));
}

void TfrmMainMenu::ResetProgress() {
  frmProgress->hide();
  frmProgress->Reset();
  KHTrayIcon1->setIcon(ImMin);
}

void TfrmMainMenu::ArchiverOverallProgress(double Progress, TVZProgressPhase ProgressPhase) {
  if (ProgressPhase == ppStart) {
    frmProgress->Reset();
    if (!QuitRequested)
      frmProgress->show();
  } else if (ProgressPhase == ppEnd) {
    frmProgress->hide();
    KHTrayIcon1->setIcon(ImMin);
  }
  frmProgress->cxgOverall->setValue(RoundProgress(Progress));
}

void TfrmMainMenu::ArchiverFileProgress(const QString& FileName, double Progress) {
  const int rounded = RoundProgress(Progress);
  frmProgress->cxgFile->setValue(rounded);
  frmProgress->ShowFile(FileName);
  KHTrayIcon1->setIcon(rounded % 2 != 0 ? ImWIP : ImRun);
}

void TfrmMainMenu::ArchiverSearching(int found) {
  if (!QuitRequested)
    frmProgress->ShowSearching(found);
  KHTrayIcon1->setIcon(found % 2 != 0 ? ImWIP : ImRun);
}

// --- Timer -----------------------------------------------------------------------------------

void TfrmMainMenu::Timer1Timer() {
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
  LabelTimeC->setText(TimeText(startup_.now().time()));
  const bool daily = cxCheckBoxDaily->isChecked();
  if (LabelTime->isVisibleTo(this) != daily) {
    LabelTime->setVisible(daily);
    LabelTimeC->setVisible(daily);
    FitToContents();
  }
}

void TfrmMainMenu::Click(QAbstractButton* button) {
  emit button->clicked(false);
}

// --- The plan --------------------------------------------------------------------------------

BackupPlan TfrmMainMenu::Plan() const {
  BackupPlan plan = saved_;
  plan.SourceKind = static_cast<TSourceKind>(cxComboBoxType->currentIndex());
  plan.SourceFile = cxButtonEditBackupFile->text();
  plan.SourceDirectory = cxButtonEditBackupDir->text();
  plan.MoreDirectories.clear();
  for (int i = 0; i < cxListMoreDirs->count(); ++i)
    plan.MoreDirectories << cxListMoreDirs->item(i)->text();
  plan.Exclusions = ExclusionsOf(cxTextEditExclude->text());
  plan.Target = cxButtonEditBackupToDir->text();
  plan.Period = static_cast<TPeriod>(cxComboBoxKeep->currentIndex());
  plan.Daily = cxCheckBoxDaily->isChecked();
  plan.DailyTime = dailyTimeInvalid_ ? QTime() : cxTimeEdit1->time();
  plan.AutoMinimize = TeCheckBoxAutoMinimize->isChecked();
  plan.Verify = cxCheckBoxVerify->isChecked();
  plan.ReuseUnchanged = cxCheckBoxReuse->isChecked();
  plan.KeepArchives = cxSpinKeepArchives->value();
  plan.KeepMegabytes = cxSpinKeepMegabytes->value();
  plan.CatchUp = cxCheckBoxCatchUp->isChecked();
  plan.Encrypt = cxCheckBoxEncrypt->isChecked();
  plan.Remote = cxTextEditRemote->text().trimmed();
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
  if (plan.MoreDirectories != Plan().MoreDirectories) {
    cxListMoreDirs->clear();
    cxListMoreDirs->addItems(plan.MoreDirectories);
  }
  // The text being typed stays as it is while it says the same.
  if (ExclusionsOf(cxTextEditExclude->text()) != plan.Exclusions)
    cxTextEditExclude->setText(ExclusionsText(plan.Exclusions).replace(";", "; "));
  cxButtonEditBackupToDir->setText(plan.Target);
  cxTextEditFilename->setText(plan.BaseName());
  cxComboBoxKeep->setCurrentIndex(static_cast<int>(plan.Period));
  cxCheckBoxDaily->setChecked(plan.Daily);
  if (plan.DailyTime.isValid())
    cxTimeEdit1->setTime(plan.DailyTime);
  TeCheckBoxAutoMinimize->setChecked(plan.AutoMinimize);
  cxCheckBoxVerify->setChecked(plan.Verify);
  cxCheckBoxReuse->setChecked(plan.ReuseUnchanged);
  cxSpinKeepArchives->setValue(plan.KeepArchives);
  cxSpinKeepMegabytes->setValue(plan.KeepMegabytes);
  cxCheckBoxCatchUp->setChecked(plan.CatchUp);
  cxCheckBoxEncrypt->setChecked(plan.Encrypt);
  cxTextEditRemote->setText(plan.Remote);
  LabelBackupFile->setVisible(file);
  cxButtonEditBackupFile->setVisible(file);
  LabelBackupDir->setVisible(!file);
  cxButtonEditBackupDir->setVisible(!file);
  for (QWidget* widget : std::initializer_list<QWidget*>{LabelMoreDirs, cxListMoreDirs,
                                                         TeButtonAddDir, TeButtonRemoveDir})
    widget->setVisible(!file);
  LabelExclude->setVisible(!file);
  cxTextEditExclude->setVisible(!file);
  LabelPeriodInfo->setText(
      TwoLines(PeriodExplanation(plan.Period, plan.BaseName(), startup_.now().date())));
  LabelTargetNote->setVisible(plan.TargetInsideSource());
  ShowRestoreLocation(plan);
  ShowProblems(plan);
  FitToContents();
}

// The notes and problems change the room the page needs; the window grows to give it (the
// tab widget does not pass a page's new needs on by itself).
void TfrmMainMenu::FitToContents() {
  for (QWidget* page : {cxTabSheetBackup, cxTabSheetRestore})
    page->layout()->activate();
  cxPageControl1->updateGeometry();
  centralWidget()->layout()->itemAt(1)->layout()->invalidate();
  centralWidget()->layout()->invalidate();
  layout()->invalidate();
  layout()->activate();
  const QSize wanted = size().expandedTo(minimumSizeHint());
  if (wanted != size())
    resize(wanted);
}

// A field that is not valid is marked, says why, and is not saved.
void TfrmMainMenu::ShowProblems(const BackupPlan& plan) {
  const std::vector<TPlanProblem> problems = plan.Problems();
  const std::pair<QWidget*, TPlanField> fields[] = {
      {cxComboBoxType, TPlanField::pfSourceKind},
      {cxButtonEditBackupFile, TPlanField::pfSource},
      {cxButtonEditBackupDir, TPlanField::pfSource},
      {cxTextEditExclude, TPlanField::pfExclusions},
      {cxButtonEditBackupToDir, TPlanField::pfTarget},
      {cxComboBoxKeep, TPlanField::pfPeriod},
      {cxTimeEdit1, TPlanField::pfDailyTime},
      {cxTextEditRemote, TPlanField::pfRemote},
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

void TfrmMainMenu::ShowStatus() {
  const QString last = service_->LastBackupText();
  const QString next = service_->NextBackupText();
  const bool overdue = service_->Overdue();
  LabelLastBackup->setText(overdue ? last + " (overdue)" : last);
  LabelLastBackup->setStyleSheet(overdue ? "color: #b00000" : QString());
  LabelNextBackup->setText(next);
  KHTrayIcon1->setToolTip(trayTitle_ + "\n" + LabelLastBackup->text() + "\n" + next);
  FitToContents();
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
    kept.MoreDirectories = saved_.MoreDirectories;
  }
  if (!valid(TPlanField::pfExclusions))
    kept.Exclusions = saved_.Exclusions;
  if (!valid(TPlanField::pfTarget) && !edited.Target.trimmed().isEmpty())
    kept.Target = saved_.Target;
  if (!valid(TPlanField::pfPeriod))
    kept.Period = saved_.Period;
  if (!valid(TPlanField::pfDailyTime))
    kept.DailyTime = saved_.DailyTime;
  if (!valid(TPlanField::pfRemote))
    kept.Remote = saved_.Remote;
  if (kept == saved_)
    return;
  const BackupPlan before = saved_;
  try {
    SavePlan(service_->Places().IniFileName, kept);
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
  if (before.Daily != saved_.Daily || before.DailyTime != saved_.DailyTime)
    ShowStatus();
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
