#include "jobs/backup_job.h"

#include "platform/exceptions.h"
#include "platform/filesystem.h"

#include <cerrno>
#include <cstdio>

namespace vorlune::jobs {

namespace {

constexpr std::int32_t BackupAttributes = 10431;
constexpr QChar PathSeparator = u'/';

platform::WideString Wide(const QString& text) {
  return text.toStdU16String();
}

// Clears a flag however the scope ends.
class TFlagGuard {
public:
  explicit TFlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagGuard() { flag_ = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
  bool& flag_;
};

// Replaces `target` with `source` in one step, so the slot always holds a whole archive.
void ReplaceFile(const QString& source, const QString& target) {
  if (std::rename(source.toUtf8().constData(), target.toUtf8().constData()) != 0)
    throw platform::EOSError("Cannot replace archive", target.toStdString(), errno);
}

} // namespace

QString PeriodSuffix(int periodIndex, const QDate& date, const QLocale& locale) {
  switch (periodIndex) {
  case 1:
    return "-D-" + locale.toString(date, u"ddd");
  case 2:
    return "-M-" + date.toString(u"dd");
  case 3:
    return "-Y-" + date.toString(u"MM-dd");
  case 4:
    return "-A-" + date.toString(u"yy-MM-dd");
  default:
    return {};
  }
}

QString ArchiveFileName(const TBackupInputs& inputs, const QDate& date, const QLocale& locale) {
  QString name = inputs.targetDirectory;
  if (!name.endsWith(PathSeparator))
    name += PathSeparator;
  return name + inputs.baseName + PeriodSuffix(inputs.periodIndex, date, locale) + ".zip";
}

TBackupJob::TBackupJob(TBackupArchiver& archiver, QString appDir, TClock now)
    : archiver_(archiver), appDir_(std::move(appDir)), now_(std::move(now)) {}

void TBackupJob::Run(const TBackupInputs& inputs, const std::function<void()>& afterRun) {
  TFlagGuard running(running_);
  cancelled_ = false;
  PrepareTarget(inputs.targetDirectory);
  SelectSource(inputs);
  const QDateTime start = now_();
  zipFileName_ = ArchiveFileName(inputs, start.date());
  logFile_.emplace(LogFileName(appDir_, start.date()));
  runStamp_ = RunStamp(start);

  const QString partFileName = zipFileName_ + ".part";
  try {
    LogOutcome(partFileName);
  } catch (...) {
    logFile_.reset();
    afterRun();
    throw;
  }
  logFile_->Close();
  logFile_.reset();
  afterRun();
}

void TBackupJob::Cancel() {
  if (!running_ || !logFile_ || cancelled_)
    return;
  cancelled_ = true;
  Append(StatusCancelled);
}

void TBackupJob::PrepareTarget(const QString& targetDirectory) const {
  if (!platform::DirectoryExists(Wide(targetDirectory)) &&
      !platform::ForceDirectories(Wide(targetDirectory)))
    throw platform::Exception("Cannot create " + targetDirectory.toStdString());
}

void TBackupJob::SelectSource(const TBackupInputs& inputs) {
  if (inputs.typeIndex == 0) {
    sourceDir_ = inputs.sourceFile.left(inputs.sourceFile.lastIndexOf(PathSeparator));
    sourceMask_ = inputs.sourceFile;
  } else {
    sourceDir_ = inputs.sourceDirectory;
    sourceMask_ = inputs.sourceDirectory + PathSeparator + "*.*";
  }
}

// Archives into `partFileName` and logs what came of it; the part file never outlives the
// run.
void TBackupJob::LogOutcome(const QString& partFileName) {
  bool failed = false;
  try {
    Archive(partFileName);
    if (!cancelled_ && !archiver_.Aborted()) {
      ReplaceFile(partFileName, zipFileName_);
      Append(StatusOk, archiver_.Skipped());
    }
  } catch (...) {
    failed = true;
  }
  archiver_.CloseArchive();
  platform::DeleteFile(Wide(partFileName));
  if (failed || (!cancelled_ && archiver_.Aborted()))
    Append(StatusFailed);
}

void TBackupJob::Archive(const QString& partFileName) {
  archiver_.ResetOutcome();
  archiver_.SetFileName(Wide(partFileName));
  archiver_.OpenArchive(platform::fmCreate);
  archiver_.SetBaseDir(Wide(sourceDir_));
  archiver_.AddFiles(Wide(sourceMask_), BackupAttributes, {});
  archiver_.CloseArchive();
}

void TBackupJob::Append(const QString& status, int skipped) {
  logFile_->Append(LogRecord(runStamp_, status, sourceMask_, zipFileName_, skipped));
}

} // namespace vorlune::jobs
