// The main window: the backup definition, the schedule and the buttons, the tray icon and
// the one-second timer. Closing it only hides it; the confirmed quit, the end of an
// unattended run and the end of the desktop session end the program.
#pragma once

#include "app/backup_plan.h"
#include "app/button_edit.h"
#include "app/daily_scheduler.h"
#include "app/dialogs.h"
#include "app/instance_channel.h"
#include "app/places.h"
#include "app/startup.h"
#include "jobs/backup_job.h"
#include "jobs/progress_window.h"
#include "jobs/restore_job.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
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
  const TPlaces& Places() const { return places_; }
  jobs::TBackupJob& BackupJob() { return backupJob_; }
  jobs::TRestoreJob& RestoreJob() { return restoreJob_; }
  // A backup or a restore runs.
  bool JobRunning() const { return backupJob_.Running() || restoreJob_.Running(); }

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
  QLabel* LabelBackupToDir;
  TButtonEdit* cxButtonEditBackupToDir;
  QLabel* Label4;
  QLineEdit* cxTextEditFilename;
  QLabel* Label5;
  QComboBox* cxComboBoxKeep;
  QLabel* LabelPeriodInfo;
  QLabel* LabelTargetNote;
  QLabel* LabelProblems;
  QCheckBox* cxCheckBoxVerify;
  QCheckBox* cxCheckBoxDaily;
  QTimeEdit* cxTimeEdit1;
  QCheckBox* cxCheckBoxCatchUp;
  QLabel* LabelTime;
  QLabel* LabelTimeC;
  QPushButton* TeButtonBackup;
  QLabel* LabelRestoreFile;
  TButtonEdit* cxButtonEditRestoreFile;
  QLabel* LabelRestoreToDir;
  TButtonEdit* cxButtonEditRestoreToDir;
  QPushButton* TeButtonRestore;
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
  std::unique_ptr<jobs::TfrmProgress> frmProgress;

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
  void Timer1Timer();
  void ArchiverOverallProgress(double Progress, TVZProgressPhase ProgressPhase);
  void ArchiverFileProgress(const QString& FileName, double Progress);
  // The running job has looked at `found` files so far.
  void ArchiverSearching(int found);
  // A second start with "-a" asks for a backup; `reply` takes its exit status.
  void BackupRequested(TInstanceChannel::TReply reply);

  // Tells the desktop what became of a run nobody watched: a title and a line of text. A
  // message of the tray icon, whose click opens the log, or else one of the desktop's
  // notification service; tests put their own.
  std::function<void(const QString& title, const QString& text)> Notify;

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
  // A control changed: the plan takes the change, its valid fields are saved and the logon
  // entry follows the saved daily switch.
  void PlanEdited();
  // A source edit changed: the kind follows what lies at the path.
  void SourceEdited(TButtonEdit* edit);
  void ShowPlan(const BackupPlan& plan);
  void ShowProblems(const BackupPlan& plan);
  void Keep(const BackupPlan& edited);
  void FollowLogonSetting();
  // The plan a run of nobody's watching backs up: the one in the settings file.
  BackupPlan PlanOnDisk() const;
  void ConnectHandlers();
  void ConnectJob(jobs::TArchiveJob& job);
  void FormCreate();
  void PrepareLogFolder();
  void PrepareSettingsFolder();
  void HideToTray();
  bool Unattended() const;
  // Clicks `button` as the program does: also while it is disabled.
  void Click(QAbstractButton* button);
  // Clicks "Start &Backup" for the daily trigger or unattended mode: nobody is asked.
  void ClickBackupAutomatically();
  // Tells the user, or standard error when nobody watches, what kept a backup from OK.
  void ReportBackup(const jobs::TBackupOutcome& outcome, jobs::TRunMode mode);
  void ShowRestoreSummary(const jobs::TRestoreOutcome& outcome);
  // The progress window hidden and emptied, the tray idle.
  void ResetProgress();
  // Quits once no job runs: a running one is cancelled first and the window closes after it.
  void RequestQuit();
  // What follows the end of any job: a quit asked for meanwhile, requests that waited.
  void AfterJob();
  void ScheduleRequests();
  void ServeRequests();
  void OpenChannel();
  void RunBackup(const BackupPlan& plan, jobs::TRunMode mode);
  // Starts the daily backup now, or after the job that runs.
  void StartDailyBackup();
  // A daily run missed while the program did not run, or while the machine slept, runs once
  // a little after the start or the wake-up, unless the log has a record since its time.
  void WatchForMissedRun(const QDateTime& now);
  bool MissedRun(const QDateTime& now) const;
  void NotifyAboutRun(const jobs::TBackupOutcome& outcome);
  void ShowNotification(const QString& title, const QString& text);
  bool planLoaded_ = false;
  bool showing_ = false;
  // The daily time of the settings file is not a time of day until the user sets one.
  bool dailyTimeInvalid_ = false;
  BackupPlan saved_;
  // The last reason the settings file could not be written, shown once.
  QString saveError_;

  TStartup startup_;
  TPlaces places_;
  jobs::TBackupJob backupJob_;
  jobs::TRestoreJob restoreJob_;
  TDailyScheduler scheduler_;
  std::unique_ptr<TInstanceChannel> channel_;
  std::deque<TInstanceChannel::TReply> requests_;
  jobs::TBackupOutcome lastBackup_;
  QElapsedTimer sinceSearchShown_;
  QElapsedTimer sinceOperationStart_;
  int exitStatus_ = 0;
  bool closed_ = false;
  bool automaticRun_ = false;
  // The daily time came while another job ran: the backup follows that job.
  bool dailyPending_ = false;
  QDateTime lastTick_;
  // When the run that makes up for a missed one starts; invalid when none is waiting.
  QDateTime catchUpAt_;
  // The due time that a run has already made up for.
  QDateTime caughtUp_;
};

// The exit status of an unattended run: 0 when it is OK and logged, 2 when cancelled,
// 1 otherwise.
int ExitStatus(const jobs::TBackupOutcome& outcome);

} // namespace vorlune::app
