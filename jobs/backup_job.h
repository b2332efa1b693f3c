// One backup run: the configured file or tree archived under the name of its retention
// slot, and one record in the month's log.
#pragma once

#include "jobs/backup_archiver.h"
#include "jobs/backup_log.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <functional>
#include <optional>

namespace vorlune::jobs {

// What the window holds for a run.
struct TBackupInputs {
  int typeIndex = 1; // 0 a file, anything else a directory
  QString sourceFile;
  QString sourceDirectory;
  QString targetDirectory;
  QString baseName;
  int periodIndex = 2; // -1 for free text
};

// The suffix of the retention slot `periodIndex` for `date`: "-D-Mon", "-M-07", "-Y-03-07",
// "-A-11-03-07", or none.
QString PeriodSuffix(int periodIndex, const QDate& date, const QLocale& locale = QLocale());
// Target directory, a separator unless it ends in one, base name, suffix and ".zip".
QString ArchiveFileName(const TBackupInputs& inputs, const QDate& date,
                        const QLocale& locale = QLocale());

class TBackupJob {
public:
  using TClock = std::function<QDateTime()>;

  TBackupJob(TBackupArchiver& archiver, QString appDir, TClock now);

  // Runs one backup. Raises the platform's error, logging nothing, when the target
  // directory cannot be created or the log cannot be opened; every other failure is only
  // logged. `afterRun` runs once the log is closed, also when writing the record failed.
  // The new archive is written beside the slot's archive and replaces it only when the
  // run succeeded, so a failed or cancelled run leaves the previous backup as it was.
  void Run(const TBackupInputs& inputs, const std::function<void()>& afterRun);

  // A run is going (the progress handlers let the window work meanwhile).
  bool Running() const { return running_; }
  // Cancels the running backup and logs "Cancelled" at once; the run logs nothing more.
  // Does nothing outside a run.
  void Cancel();

  // The values of the current or last run.
  const QString& SourceDir() const { return sourceDir_; }
  const QString& SourceMask() const { return sourceMask_; }
  const QString& ZipFileName() const { return zipFileName_; }
  const QString& RunStampText() const { return runStamp_; }

private:
  void PrepareTarget(const QString& targetDirectory) const;
  void SelectSource(const TBackupInputs& inputs);
  void Archive(const QString& partFileName);
  void LogOutcome(const QString& partFileName);
  void Append(const QString& status, int skipped = 0);

  TBackupArchiver& archiver_;
  QString appDir_;
  TClock now_;
  bool running_ = false;
  bool cancelled_ = false;
  QString sourceDir_;
  QString sourceMask_;
  QString zipFileName_;
  QString runStamp_;
  std::optional<TLogFile> logFile_;
};

} // namespace vorlune::jobs
