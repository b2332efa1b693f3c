#include "app/backup_service.h"

#include "app/desktop_notifier.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"

#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace vorlune::app {

namespace {

// How long after the start, or after the tick that finds its time passed, a missed daily run
// follows.
constexpr qint64 CatchUpDelaySeconds = 30;
// A search or a tree of many small files brings thousands of events a second; a watcher is
// told at most ten times a second, so that a view repaints no more often than that and the
// worker hands nothing over per block.
constexpr qint64 ProgressRefreshMs = 100;
// A daily backup is overdue once no run has succeeded for a day, and an hour that the run
// itself may take.
constexpr qint64 OverdueAfterSeconds = 25 * 60 * 60;
// How far back the log is read for the last backup.
constexpr int StatusMonths = 13;

// The exit status of an unattended run: 0 when it is OK and logged, 2 when cancelled,
// 1 otherwise.
int StatusOf(const jobs::TBackupOutcome& outcome) {
  if (outcome.Status == jobs::TRunStatus::rsCancelled)
    return 2;
  return outcome.Status == jobs::TRunStatus::rsOk && outcome.Logged ? 0 : 1;
}

} // namespace

BackupService::BackupService(TStartup startup, QObject* parent)
    : QObject(parent), startup_(std::move(startup)), places_(PlacesOf(startup_.executablePath)),
      backupJob_(places_.LogRoot, startup_.now) {
  Notify = [this](const QString& title, const QString& text) {
    NotifyDesktop(title,
                  text + "\nLog: " + jobs::LogFileName(places_.LogRoot, startup_.now().date()));
  };
  ConnectJob(backupJob_);
  ConnectJob(restoreJob_);
  // rclone reports twice a second: each report goes on as it comes.
  backupJob_.Listener.Copying = [this](const QString& remoteFile,
                                       const jobs::TRemoteProgress& progress) {
    emit Copying(remoteFile, progress.Bytes, progress.TotalBytes, progress.BytesPerSecond,
                 progress.SecondsLeft.value_or(-1));
  };
  remoteDownload_.Progress = [this](const jobs::TRemoteProgress& progress) {
    emit Copying(QString(), progress.Bytes, progress.TotalBytes, progress.BytesPerSecond,
                 progress.SecondsLeft.value_or(-1));
  };
  RefreshStatus();
}

BackupService::~BackupService() {
  Stop();
  if (worker_) {
    worker_->wait();
    delete worker_;
  }
}

void BackupService::Prepare() const {
  const auto ensure = [](const QString& folder) {
    if (!platform::DirectoryExists(folder.toStdU16String()) &&
        !platform::ForceDirectories(folder.toStdU16String()))
      throw platform::Exception("Cannot create " + folder.toStdString());
  };
  ensure(places_.LogRoot + "/Log/Vorlune");
  if (!places_.Portable)
    ensure(QFileInfo(places_.IniFileName).absolutePath());
}

BackupPlan BackupService::SavedPlan() const {
  return LoadPlan(places_.IniFileName);
}

QString BackupService::ZipFileName() const {
  return backupJob_.ZipFileName();
}

// The job reports from the worker thread; the signals reach the service's thread queued.
void BackupService::ConnectJob(jobs::TArchiveJob& job) {
  job.Listener.Searching = [this](int found) {
    if (found > 1 && !RefreshDue())
      return;
    emit Searching(found);
  };
  job.Listener.OverallProgress = [this, &job](double progress, TVZProgressPhase phase) {
    JobOverallProgress(job, progress, phase);
  };
  job.Listener.FileProgress = [this, &job](const QString& name, double progress) {
    JobFileProgress(job, name, progress);
  };
}

void BackupService::JobOverallProgress(jobs::TArchiveJob& job, double progress,
                                       TVZProgressPhase phase) {
  if (phase == ppProcess) {
    pending_.overallChanged = true;
    pending_.overall = progress;
    if (RefreshDue())
      SendProgress(job);
    return;
  }
  // A watcher ends an operation with its last values, and sees the next one's first at once.
  if (phase == ppEnd)
    SendProgress(job);
  pending_ = TPendingProgress{};
  shownAt_.reset();
  emit OverallProgress(progress, static_cast<int>(phase));
}

void BackupService::JobFileProgress(jobs::TArchiveJob& job, const QString& name, double progress) {
  pending_.fileChanged = true;
  pending_.name = name;
  pending_.file = progress;
  if (RefreshDue())
    SendProgress(job);
}

// Whether a watcher may be told again now; if so, the clock counts from now.
bool BackupService::RefreshDue() {
  const qint64 now = startup_.steadyMs();
  if (shownAt_ && now - *shownAt_ < ProgressRefreshMs)
    return false;
  shownAt_ = now;
  return true;
}

void BackupService::SendProgress(const jobs::TArchiveJob& job) {
  if (pending_.overallChanged)
    emit OverallProgress(pending_.overall, static_cast<int>(ppProcess));
  if (pending_.fileChanged) {
    const jobs::TRunCounts& counts = job.Counts();
    emit FileProgress(pending_.name, pending_.file, counts.File, counts.Files, counts.Testing,
                      counts.DoneBytes, counts.TotalBytes);
  }
  pending_.overallChanged = false;
  pending_.fileChanged = false;
}

bool BackupService::StartBackup(TTrigger trigger, const BackupPlan& plan) {
  if (Running() || stopped_)
    return false;
  const bool watched = trigger == TTrigger::tgUser;
  const BackupPlan run = watched ? plan : SavedPlan();
  jobs::TBackupInputs inputs = run.Inputs();
  if (run.Encrypt)
    AddPassword(inputs);
  const jobs::TRunMode mode =
      watched ? jobs::TRunMode::rmInteractive : jobs::TRunMode::rmUnattended;
  TReply reply;
  if (trigger == TTrigger::tgRequest && !requests_.empty()) {
    reply = std::move(requests_.front());
    requests_.pop_front();
  }
  Launch([this, inputs, mode] { lastBackup_ = backupJob_.Run(inputs, mode); },
         [this, trigger, reply] { BackupEnded(trigger, reply); });
  return true;
}

// A password that cannot be had is no reason to encrypt without one, nor to ask nobody: the
// run is refused, so the slot keeps its archive.
void BackupService::AddPassword(jobs::TBackupInputs& inputs) const {
  QString why;
  const std::optional<QString> password = Secrets->Read(PasswordKey(), why);
  if (password && !password->isEmpty())
    inputs.password = password->toStdString();
  else if (inputs.refusal.isEmpty())
    inputs.refusal = "The backup is to be encrypted, but its password cannot be had: " +
                     (why.isEmpty() ? QStringLiteral("the stored password is empty") : why) + ".";
}

QString BackupService::PasswordKey() const {
  return BackupPasswordKey(places_.IniFileName);
}

void BackupService::KeepPassword(const QString& password) {
  Secrets->Write(PasswordKey(), password);
}

void BackupService::ForgetPassword() {
  Secrets->Remove(PasswordKey());
}

// The store is read here, on the window's thread, and only for a backup that needs it. A
// backup on a remote comes down into a folder of its own first, checked as its upload was,
// and goes with that folder once restored.
bool BackupService::StartRestore(jobs::TRestoreRequest request, bool encrypted) {
  if (Running() || stopped_)
    return false;
  if (request.Password.empty() && (encrypted || SavedPlan().Encrypt)) {
    QString why;
    request.Password = Secrets->Read(PasswordKey(), why).value_or(QString()).toStdString();
  }
  request.Mode = jobs::TRunMode::rmInteractive;
  Launch([this, request] { lastRestore_ = RestoreFromAnywhere(request); },
         [this] {
           emit RestoreFinished(lastRestore_);
           AfterJob();
         });
  return true;
}

jobs::TRestoreOutcome BackupService::RestoreFromAnywhere(jobs::TRestoreRequest request) {
  if (!jobs::IsRemotePath(request.Archive))
    return restoreJob_.Run(request);
  QTemporaryDir download;
  const QString local = download.filePath(QFileInfo(request.Archive).fileName());
  const jobs::TRemoteResult result =
      download.isValid()
          ? remoteDownload_.Download(request.Archive, local)
          : jobs::TRemoteResult{false, false, "No temporary folder: " + download.errorString(), {}};
  if (result.Ok) {
    request.Archive = local;
    return restoreJob_.Run(request);
  }
  jobs::TRestoreOutcome outcome;
  outcome.Status = result.Cancelled ? jobs::TRunStatus::rsCancelled : jobs::TRunStatus::rsFailed;
  outcome.Unreadable = !result.Cancelled;
  outcome.Error = result.Error;
  return outcome;
}

void BackupService::Launch(std::function<void()> run, std::function<void()> ended) {
  pending_ = TPendingProgress{};
  shownAt_.reset();
  worker_ = QThread::create(std::move(run));
  connect(worker_, &QThread::finished, this, [this, ended = std::move(ended)] {
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    ended();
  });
  worker_->start();
}

void BackupService::Cancel() {
  backupJob_.Cancel();
  restoreJob_.Cancel();
  remoteDownload_.Cancel();
}

void BackupService::Stop() {
  stopped_ = true;
  clock_.stop();
  Cancel();
  channel_.reset();
  while (!requests_.empty()) {
    requests_.front()(1);
    requests_.pop_front();
  }
}

void BackupService::BackupEnded(TTrigger trigger, TReply reply) {
  const bool watched = trigger == TTrigger::tgUser;
  RefreshStatus();
  if (reply)
    reply(StatusOf(lastBackup_));
  if (!watched)
    NotifyAboutRun(lastBackup_);
  if (trigger == TTrigger::tgUnattended) {
    exitStatus_ = StatusOf(lastBackup_);
    if (exitStatus_ != 0) {
      const char* status = exitStatus_ == 2 ? "cancelled" : "failed";
      std::fprintf(stderr, "vorlune: backup %s%s%s\n", status,
                   lastBackup_.Error.isEmpty() ? "" : ": ",
                   lastBackup_.Error.toLocal8Bit().constData());
    }
  }
  emit BackupFinished(lastBackup_, watched);
  emit StatusChanged();
  if (trigger == TTrigger::tgUnattended) {
    // Requests that came meanwhile are served before the program ends.
    if (!requests_.empty() && !stopped_) {
      connect(this, &BackupService::JobFinished, this, [this] {
        if (requests_.empty() && !Running())
          emit UnattendedFinished(exitStatus_);
      });
      AfterJob();
      return;
    }
    emit UnattendedFinished(exitStatus_);
    return;
  }
  AfterJob();
}

// Nobody watched the run: a failure must not go unnoticed until the archive is needed. (Such
// a run leaves no file out: with nobody to answer, a file that fails stops it.)
void BackupService::NotifyAboutRun(const jobs::TBackupOutcome& outcome) {
  if (!Notify)
    return;
  const QString archive = backupJob_.ZipFileName();
  if (outcome.NotOffsite && outcome.Status == jobs::TRunStatus::rsFailed)
    Notify("Backup not kept offsite", outcome.Error + "\nThe archive is kept here: " + archive);
  else if (outcome.Status == jobs::TRunStatus::rsFailed)
    Notify("Backup failed", outcome.Error + (archive.isEmpty() ? "" : "\n" + archive));
  else if (outcome.Status == jobs::TRunStatus::rsOk && !outcome.Logged)
    Notify("Backup not logged", outcome.Error);
}

// What follows the end of any job: requests that waited, then a daily run that waited.
void BackupService::AfterJob() {
  emit JobFinished();
  if (Running() || stopped_)
    return;
  if (!requests_.empty()) {
    QTimer::singleShot(0, this, [this] { ServeRequest(); });
    return;
  }
  if (dailyPending_) {
    dailyPending_ = false;
    QTimer::singleShot(0, this, [this] { StartDaily(); });
  }
}

void BackupService::OpenChannel() {
  if (startup_.channelName.isEmpty())
    return;
  // Without the channel a second start cannot hand over its backup, but this instance works.
  try {
    channel_ = std::make_unique<TInstanceChannel>(
        startup_.channelName, [this](TReply reply) { RequestBackup(std::move(reply)); },
        [this] { emit ShowRequested(); });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vorlune: %s\n", error.what());
  }
}

// Each request gets its own unattended backup of the saved plan, after the job that runs.
void BackupService::RequestBackup(TReply reply) {
  if (stopped_) {
    reply(1);
    return;
  }
  requests_.push_back(std::move(reply));
  if (!Running())
    QTimer::singleShot(0, this, [this] { ServeRequest(); });
}

void BackupService::ServeRequest() {
  if (!requests_.empty() && !Running())
    StartBackup(TTrigger::tgRequest);
}

void BackupService::RunUnattended() {
  if (!StartBackup(TTrigger::tgUnattended))
    QTimer::singleShot(0, this, [this] { emit UnattendedFinished(exitStatus_); });
}

// --- The clock -------------------------------------------------------------------------------

void BackupService::StartClock() {
  clock_.setInterval(1000);
  connect(&clock_, &QTimer::timeout, this, &BackupService::Tick, Qt::UniqueConnection);
  clock_.start();
}

void BackupService::Tick() {
  if (stopped_)
    return;
  const QDateTime now = startup_.now();
  const BackupPlan plan = SavedPlan();
  const bool scheduled = plan.Daily && plan.DailyTime.isValid();
  if (scheduler_.Due(scheduled, plan.DailyTime, now))
    StartDaily();
  if (scheduled) {
    WatchForMissedRun(plan, now);
    WatchForOverdue(plan, now);
  }
  // A run started by this tick may have lasted long: the next tick is measured from its end.
  lastTick_ = startup_.now();
}

void BackupService::StartDaily() {
  if (Running())
    dailyPending_ = true;
  else
    StartBackup(TTrigger::tgDaily);
}

void BackupService::WatchForMissedRun(const BackupPlan& plan, const QDateTime& now) {
  // At the start, and whenever a due time fell between two ticks (the machine slept, or a
  // tick came late), the log says whether its run took place.
  const bool passed = !lastTick_.isValid() || LastDueMoment(plan.DailyTime, now) > lastTick_;
  if (passed && MissedRun(plan, now))
    catchUpAt_ = now.addSecs(CatchUpDelaySeconds);
  // A running job may be the run that makes up for it; its record comes at its end.
  if (!catchUpAt_.isValid() || now < catchUpAt_ || Running())
    return;
  catchUpAt_ = QDateTime();
  if (MissedRun(plan, now)) {
    caughtUp_ = LastDueMoment(plan.DailyTime, now);
    StartDaily();
  }
}

// One run makes up for a due time, whatever the log says afterwards (a log that cannot be
// written or read must not bring a run on every tick).
bool BackupService::MissedRun(const BackupPlan& plan, const QDateTime& now) const {
  if (!plan.CatchUp)
    return false;
  const QDateTime due = LastDueMoment(plan.DailyTime, now);
  return due != caughtUp_ &&
         MissedRunDue(jobs::LastRecordStamp(places_.LogRoot, due.date(), now.date()),
                      plan.DailyTime, now);
}

} // namespace vorlune::app

namespace vorlune::app {

// --- Status ----------------------------------------------------------------------------------

void BackupService::RefreshStatus() {
  const QDate today = startup_.now().date();
  const QDate from = today.addMonths(-StatusMonths);
  lastRecord_ = jobs::LastRecord(places_.LogRoot, from, today);
  lastOk_ = jobs::LastRecord(places_.LogRoot, from, today, true);
}

QString BackupService::LastBackupText() const {
  if (!lastRecord_)
    return QStringLiteral("Last backup: none yet");
  const jobs::TLogRecord& record = *lastRecord_;
  QString text = "Last backup: " + jobs::RunStamp(record.Stamp) + " – " + record.Status;
  if (record.Status == jobs::StatusOk) {
    const QFileInfo archive(record.ZipFileName);
    if (archive.isFile())
      text += ", " + QLocale().formattedDataSize(archive.size());
  } else if (!record.Error.isEmpty()) {
    text += ": " + record.Error;
  }
  return text;
}

QString BackupService::NextBackupText() const {
  const BackupPlan plan = SavedPlan();
  if (!plan.Daily || !plan.DailyTime.isValid())
    return QStringLiteral("Next backup: none scheduled (the daily backup is off)");
  const QDateTime now = startup_.now();
  QDateTime next = LastDueMoment(plan.DailyTime, now);
  if (next <= now)
    next = next.addDays(1);
  return "Next backup: " + jobs::RunStamp(next);
}

bool BackupService::Overdue() const {
  const BackupPlan plan = SavedPlan();
  return plan.Daily && plan.DailyTime.isValid() && lastOk_ &&
         lastOk_->Stamp.secsTo(startup_.now()) > OverdueAfterSeconds;
}

void BackupService::WatchForOverdue(const BackupPlan& plan, const QDateTime& now) {
  if (Running() || !lastOk_ || overdueNotified_ == lastOk_->Stamp ||
      lastOk_->Stamp.secsTo(now) <= OverdueAfterSeconds || !plan.DailyTime.isValid())
    return;
  overdueNotified_ = lastOk_->Stamp;
  emit StatusChanged();
  if (Notify)
    Notify("Backup overdue",
           "No backup has succeeded since " + jobs::RunStamp(lastOk_->Stamp) + ".");
}

} // namespace vorlune::app
