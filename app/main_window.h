// The main window: a view of the backup plan and of the backup service that it owns, with the
// tray icon and the one-second timer that drives the service's clock. Every change of a field
// goes into the plan and, when valid, into the settings file. Closing it only hides it; the
// confirmed quit and the end of the desktop session end the program.
#pragma once

#include "app/archive_tree_model.h"
#include "app/backup_plan.h"
#include "app/backup_service.h"
#include "app/button_edit.h"
#include "app/dialogs.h"
#include "app/progress_window.h"
#include "app/remote_backups.h"
#include "app/startup.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <deque>
#include <memory>

namespace vorlune::app {

class TfrmMainMenu : public QMainWindow {
public:
  // Builds the window and prepares it: log folder, settings, timer, tray icon, pages.
  explicit TfrmMainMenu(TStartup startup);
  ~TfrmMainMenu() override;

  // --- State -----------------------------------------------------------------------------
  int FirstTick = 1;
  bool QuitRequested = false;
  // The settings file could be prepared and the plan loaded from it.
  bool PlanLoaded() const { return planLoaded_; }
  // True once the window has really closed and the program is ending.
  bool Closed() const { return closed_; }
  const TStartup& Startup() const { return startup_; }
  BackupService& Service() { return *service_; }
  // A backup or a restore runs.
  bool JobRunning() const { return service_->Running(); }

  // --- Controls --------------------------------------------------------------------------
  QFrame* Panel1;
  QTabWidget* cxPageControl1;
  QWidget* cxTabSheetBackup;
  QWidget* cxTabSheetRestore;
  QLabel* Label1;
  QComboBox* cxComboBoxType;
  QLabel* LabelBackupFile;
  TButtonEdit* cxButtonEditBackupFile;
  QLabel* LabelBackupDir;
  TButtonEdit* cxButtonEditBackupDir;
  QLabel* LabelMoreDirs;
  QListWidget* cxListMoreDirs;
  QPushButton* TeButtonAddDir;
  QPushButton* TeButtonRemoveDir;
  QLabel* LabelExclude;
  QLineEdit* cxTextEditExclude;
  QLabel* LabelBackupToDir;
  TButtonEdit* cxButtonEditBackupToDir;
  QLabel* Label4;
  QLineEdit* cxTextEditFilename;
  QLabel* Label5;
  QComboBox* cxComboBoxKeep;
  QLabel* LabelPeriodInfo;
  QLabel* LabelTargetNote;
  QLabel* LabelProblems;
  QLabel* LabelLastBackup;
  QLabel* LabelNextBackup;
  QCheckBox* cxCheckBoxVerify;
  QCheckBox* cxCheckBoxReuse;
  QSpinBox* cxSpinKeepArchives;  // 0: no limit
  QSpinBox* cxSpinKeepMegabytes; // 0: no limit
  QCheckBox* cxCheckBoxEncrypt;
  QPushButton* TeButtonPassword;
  QLabel* LabelRemote;
  QLineEdit* cxTextEditRemote;
  QPushButton* TeButtonTestRemote;
  QLabel* LabelRemoteNote; // what the last Test found
  QCheckBox* cxCheckBoxDaily;
  QTimeEdit* cxTimeEdit1;
  QCheckBox* cxCheckBoxCatchUp;
  QLabel* LabelTime;
  QLabel* LabelTimeC;
  QPushButton* TeButtonBackup;
  QLabel* LabelBackups;
  QTreeWidget* cxListBackups; // the plan's backups and those added, newest first
  QPushButton* TeButtonAddArchive;
  QPushButton* TeButtonRefreshBackups;
  QLabel* LabelRestoreFile;
  TButtonEdit* cxButtonEditRestoreFile; // the backup open in the tree
  QLineEdit* cxTextEditRestoreSearch;
  QPushButton* TeButtonSelectAll;
  QPushButton* TeButtonSelectNone;
  QTreeView* cxTreeRestore;
  TArchiveTreeModel* RestoreTree;
  QLabel* LabelRestoreTree; // what the open backup holds, or why it cannot be opened
  QRadioButton* cxRadioOriginalPlace;
  QLabel* LabelOriginalPlace;
  QRadioButton* cxRadioOtherDir;
  QLabel* LabelRestoreToDir;
  TButtonEdit* cxButtonEditRestoreToDir;
  QRadioButton* cxRadioKeepNewer; // files on disk as new or newer stay, the user decides on older
  QRadioButton* cxRadioOverwrite; // a deliberate roll-back
  QPushButton* TeButtonRestore;
  QPlainTextEdit* cxMemoRestoreSummary;
  QPushButton* TeButtonExit;
  QPushButton* TeButtonQuit;
  QCheckBox* TeCheckBoxAutoMinimize;
  QSystemTrayIcon* KHTrayIcon1;
  QMenu* PopupMenu1;
  QAction* Open1;
  QAction* ShowProgress1;
  QAction* TrayViewLog1;
  QAction* TrayQuit1;
  QAction* ViewLog1;
  QAction* Exit1;
  QTimer* Timer1;
  QIcon ImMin;
  QIcon ImRun;
  QIcon ImWIP;
  TFileNameEdit FilenameEdit1;
  TFileNameEdit FilenameEditZip;
  TDirectoryEdit DirectoryEdit1;
  std::unique_ptr<TfrmProgress> frmProgress;

  // --- Handlers --------------------------------------------------------------------------
  void FormClose();
  void WMQueryEndSession();
  void Open1Click();
  void Exit1Click();
  // Opens this month's log with the desktop's viewer, or the log folder while there is none.
  void ViewLogClick();
  // Brings back the progress window of the running job.
  void ShowProgress();
  void TeButtonExitClick();
  void cxComboBoxTypePropertiesChange();
  void cxButtonEditBackupFilePropertiesChange(TButtonEdit* sender);
  void cxButtonEditBackupFilePropertiesButtonClick(TButtonEdit* sender);
  void TeButtonBackupClick();
  void TeButtonRestoreClick();
  // Lists the plan's backups and the archives added, keeping the open one current.
  void ShowBackups();
  // Opens `archive` in the tree, nothing chosen; a backup that cannot be read says why.
  void OpenBackup(const QString& archive);
  // Adds an archive chosen in the file dialog to the backups and opens it.
  void TeButtonAddArchiveClick();
  // Asks for the backup password and keeps it in the desktop's secret store.
  void TeButtonPasswordClick();
  void TeButtonTestRemoteClick();
  // Adds a folder chosen in the folder dialog to the folders backed up beside the first.
  void TeButtonAddDirClick();
  // Takes the selected folders out of the list.
  void TeButtonRemoveDirClick();
  void Timer1Timer();
  void ArchiverOverallProgress(double Progress, TVZProgressPhase ProgressPhase);
  void ArchiverFileProgress(const QString& FileName, double Progress);
  // The running job has looked at `found` files so far.
  void ArchiverSearching(int found);

  // The plan as the controls show it, with the fields that are not valid.
  BackupPlan Plan() const;
  // The plan as the settings file holds it: every valid change is written at once.
  const BackupPlan& SavedPlan() const { return saved_; }
  // The index of the period box.
  int PeriodIndex() const;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void BuildWindow();
  void BuildBackupPage();
  void BuildRestorePage();
  void BuildButtons();
  void BuildTray();
  void ConnectHandlers();
  void ConnectService();
  // A control changed: the plan takes the change, its valid fields are saved and the logon
  // entry follows the saved daily switch.
  void PlanEdited();
  // A source edit changed: the kind follows what lies at the path.
  void SourceEdited(TButtonEdit* edit);
  void ShowPlan(const BackupPlan& plan);
  void ShowProblems(const BackupPlan& plan);
  // The service's last and next backup, in the window and in the tray icon's tooltip.
  void ShowStatus();
  void FitToContents();
  void Keep(const BackupPlan& edited);
  void FollowLogonSetting();
  void FormCreate();
  void HideToTray();
  // Clicks `button` as the program does: also while it is disabled.
  void Click(QAbstractButton* button);
  void ReportBackup(const jobs::TBackupOutcome& outcome);
  void ShowRestoreSummary(const jobs::TRestoreOutcome& outcome);
  void ShowRestoreLocation(const BackupPlan& plan);
  // The list of backups as last listed here and on the remote.
  void ShowBackupRows();
  void CountRemoteEntries(const QString& archive, int entries);
  static QString RemoteKey(const TBackupCopy& copy);
  void ShowCatalogue(const QString& archive, const QString& file);
  // The page's own line in place of a restore that cannot start.
  void ShowRestoreNote(const QString& text);
  // A message of the tray icon, whose click opens the log, or else one of the desktop's
  // notification service.
  void ShowNotification(const QString& title, const QString& text);
  // The progress window hidden and emptied, the tray idle.
  void ResetProgress();
  // Quits once no job runs: a running one is cancelled first and the window closes after it.
  void RequestQuit();

  TStartup startup_;
  std::unique_ptr<BackupService> service_;
  QElapsedTimer sinceOperationStart_;
  bool closed_ = false;
  bool planLoaded_ = false;
  bool showing_ = false;
  // The daily time of the settings file is not a time of day until the user sets one.
  bool dailyTimeInvalid_ = false;
  BackupPlan saved_;
  // The tray icon's tooltip before the status lines.
  QString trayTitle_ = QStringLiteral("Vorlune");
  // The last reason the settings file could not be written, shown once.
  QString saveError_;
  // Archives the user added to the backups list.
  QStringList addedArchives_;
  // The backups listed here and on the plan's remote, which come later.
  QList<TBackupCopy> localBackups_;
  QList<TBackupCopy> remoteBackups_;
  // The entry counts of remote backups whose catalogues were fetched, by path, size and time.
  QHash<QString, int> remoteEntries_;
  TRemoteBackups* remote_;
  // The remote archive whose catalogue is being fetched for the tree; empty when none.
  QString fetching_;
};

} // namespace vorlune::app
