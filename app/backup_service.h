// The desktop program without its windows: runs the backup and the restore jobs on a worker
// thread, starts the daily backup and the one that makes up for a missed day, serves the
// backups that a second start asks for, tells the desktop what became of a run nobody
// watched, and decides the exit status of an unattended run. It creates no widget, so an
// unattended start runs it under a QCoreApplication.
#pragma once

#include "app/backup_plan.h"
#include "app/daily_scheduler.h"
#include "app/instance_channel.h"
#include "app/places.h"
#include "app/secret_store.h"
#include "app/startup.h"
#include "jobs/backup_job.h"
#include "jobs/restore_job.h"

#include <QDateTime>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vorlune::app {

class BackupService : public QObject {
  Q_OBJECT

public:
  // Who asked for a backup.
  enum class TTrigger {
    tgUser,       // the window's button: the window's plan, the user is asked
    tgDaily,      // the daily time or a missed day: the saved plan, nobody is asked
    tgRequest,    // a second start with "-a": the saved plan, nobody is asked
    tgUnattended, // this start's "-a": the saved plan, nobody is asked
  };
  using TReply = TInstanceChannel::TReply;

  explicit BackupService(TStartup startup, QObject* parent = nullptr);
  // Cancels a running job and waits for it.
  ~BackupService() override;

  const TStartup& Startup() const { return startup_; }
  const TPlaces& Places() const { return places_; }
  // Makes the log folder and the settings folder when they are missing; raises
  // platform::Exception "Cannot create <folder>" when one cannot be made.
  void Prepare() const;
  // The plan in the settings file, read anew.
  BackupPlan SavedPlan() const;

  // A backup or a restore runs.
  bool Running() const { return worker_ != nullptr; }
  // Starts a backup of `plan` on the worker thread; false when a job runs. The saved plan is
  // taken for every trigger but tgUser.
  bool StartBackup(TTrigger trigger, const BackupPlan& plan = {});
  // Starts the restore that `request` asks for; false when a job runs. An encrypted backup
  // (`encrypted`, or any of an encrypting plan) is opened with the password of the secret
  // store first, and the user is asked when that is missing or wrong. The archive may be a
  // remote's (TRemoteArchive::Path): it is downloaded and checked first.
  bool StartRestore(jobs::TRestoreRequest request, bool encrypted = false);
  // The running job stops at its next event. Does nothing when none runs.
  void Cancel();
  // Cancels what runs and refuses what would start: the program is ending.
  void Stop();

  // Ticks every second from now on, while the program runs.
  void StartClock();
  // One step of the clock: the daily backup when its second has come, a missed one a little
  // after the start or the wake-up. `now` is the startup's clock. Nothing once stopped.
  void Tick();

  // Opens the channel through which a second start asks for a backup or for the window.
  void OpenChannel();
  // A second start with "-a" asks for a backup; `reply` takes its exit status once it ran.
  void RequestBackup(TReply reply);
  // Runs this start's unattended backup; UnattendedFinished follows, with ExitStatus().
  void RunUnattended();
  // 0 when the unattended backup is OK and logged, 2 when cancelled or not run, 1 otherwise.
  int ExitStatus() const { return exitStatus_; }

  // What the last backup came to.
  const jobs::TBackupOutcome& LastBackup() const { return lastBackup_; }
  // The archive of the running or the last backup.
  QString ZipFileName() const;

  // "Last backup: <when> – OK, <archive size>", "… – Failed: <why>", "… – Cancelled", or
  // "Last backup: none yet", as the log's latest record says.
  QString LastBackupText() const;
  // "Next backup: <when>" of the saved plan's daily backup, or that none is scheduled.
  QString NextBackupText() const;
  // Whether no backup has succeeded for longer than the daily spacing (a day, and an hour for
  // the run itself) while the daily backup is on; a plan that never succeeded is not overdue.
  bool Overdue() const;

  // Where the backup password is kept; the desktop's secret store unless replaced.
  std::shared_ptr<TSecretStore> Secrets = std::make_shared<TKeychainStore>();
  // Keeps `password` as the password of this settings file's backups; raises
  // platform::Exception with the store's reason.
  void KeepPassword(const QString& password);
  // Removes the password of this settings file's backups from the store; raises as
  // KeepPassword does.
  void ForgetPassword();

  // Tells the desktop about a run nobody watched; by default the desktop's notification
  // service. The window puts its tray icon in.
  std::function<void(const QString& title, const QString& text)> Notify;

signals:
  // From the running job, queued to the service's thread. A phase's start and end come as
  // they happen; in between, the latest values come at most every ProgressRefreshMs of the
  // startup's steady clock, however many files and blocks there are.
  void Searching(int found);
  void OverallProgress(double progress, int phase);
  void FileProgress(const QString& name, double progress, int file, int files, bool testing,
                    qint64 doneBytes, qint64 totalBytes);
  // The new archive goes to the remote `remoteFile`, or (`remoteFile` empty) a backup to
  // restore comes down from a remote: bytes sent of `totalBytes`, the rate in bytes a second
  // and the seconds left (-1: not known yet).
  void Copying(const QString& remoteFile, qint64 bytes, qint64 totalBytes, double bytesPerSecond,
               qint64 secondsLeft);
  void BackupFinished(const vorlune::jobs::TBackupOutcome& outcome, bool watched);
  void RestoreFinished(const vorlune::jobs::TRestoreOutcome& outcome);
  // A job ended and its report went out.
  void JobFinished();
  // The last backup's record or the plan's next run may read differently.
  void StatusChanged();
  // This start's unattended backup ended; the program ends with `status`.
  void UnattendedFinished(int status);
  // A second start without "-a" asks for the running instance's window.
  void ShowRequested();

private:
  // What the running job said last and no watcher was told yet.
  struct TPendingProgress {
    bool overallChanged = false;
    double overall = 0;
    bool fileChanged = false;
    QString name;
    double file = 0;
  };

  void ConnectJob(jobs::TArchiveJob& job);
  void JobOverallProgress(jobs::TArchiveJob& job, double progress, TVZProgressPhase phase);
  void JobFileProgress(jobs::TArchiveJob& job, const QString& name, double progress);
  bool RefreshDue();
  void SendProgress(const jobs::TArchiveJob& job);
  void Launch(std::function<void()> run, std::function<void()> ended);
  // A local archive as it is; a remote one downloaded, checked and restored from.
  jobs::TRestoreOutcome RestoreFromAnywhere(jobs::TRestoreRequest request);
  // The password of an encrypted plan, or the refusal that says why it cannot be had.
  void AddPassword(jobs::TBackupInputs& inputs) const;
  // The key of this settings file's password in the secret store.
  QString PasswordKey() const;
  void BackupEnded(TTrigger trigger, TReply reply);
  void NotifyAboutRun(const jobs::TBackupOutcome& outcome);
  void AfterJob();
  void ServeRequest();
  void StartDaily();
  void WatchForMissedRun(const BackupPlan& plan, const QDateTime& now);
  bool MissedRun(const BackupPlan& plan, const QDateTime& now) const;
  // Reads the log's latest record and latest OK record anew.
  void RefreshStatus();
  void WatchForOverdue(const BackupPlan& plan, const QDateTime& now);

  TStartup startup_;
  TPlaces places_;
  jobs::TBackupJob backupJob_;
  jobs::TRestoreJob restoreJob_;
  jobs::TRemoteCopy remoteDownload_;
  QThread* worker_ = nullptr;
  jobs::TBackupOutcome lastBackup_;
  jobs::TRestoreOutcome lastRestore_;
  QTimer clock_;
  TDailyScheduler scheduler_;
  std::unique_ptr<TInstanceChannel> channel_;
  std::deque<TReply> requests_;
  int exitStatus_ = 2;
  bool stopped_ = false;
  // The daily time came while another job ran: the backup follows that job.
  bool dailyPending_ = false;
  QDateTime lastTick_;
  // When the run that makes up for a missed one starts; invalid when none is waiting.
  QDateTime catchUpAt_;
  // The due time that a run has already made up for.
  QDateTime caughtUp_;
  // The log's latest record and its latest OK record, as RefreshStatus last read them.
  std::optional<jobs::TLogRecord> lastRecord_;
  std::optional<jobs::TLogRecord> lastOk_;
  // The success after which the overdue notification went out; it goes out once for each.
  QDateTime overdueNotified_;
  // Read and written on the worker thread only.
  TPendingProgress pending_;
  // When a watcher was last told of the search or the progress; unset: tell at once.
  std::optional<qint64> shownAt_;
};

} // namespace vorlune::app
