#include "jobs/restore_job.h"

namespace vorlune::jobs {

namespace {

// Names listed in a summary; the rest are counted.
constexpr qsizetype ListedProblems = 10;

const QString AllRestored = QStringLiteral("All files were added and extracted successfully.");

} // namespace

QString TRestoreOutcome::Summary() const {
  if (Status == TRunStatus::rsOk && !Damaged() && Problems.isEmpty() && Restored == Total)
    return AllRestored;
  QStringList lines;
  if (Status == TRunStatus::rsCancelled)
    lines << QStringLiteral("The restore was cancelled.");
  if (!Error.isEmpty() && !Problems.join(u'\n').contains(Error))
    lines << Error;
  for (const QString& finding : Damage)
    lines << QStringLiteral("The archive is damaged: %1.").arg(finding);
  lines << QStringLiteral("%1 of %2 entries restored.").arg(Restored).arg(Total);
  lines << Problems.mid(0, ListedProblems);
  if (Problems.size() > ListedProblems)
    lines << QStringLiteral("... and %1 more.").arg(Problems.size() - ListedProblems);
  return lines.join(u'\n');
}

TRestoreOutcome TRestoreJob::Run(const QString& archivePath, const QString& targetDirectory,
                                 const std::string& password) {
  TRestoreOutcome outcome;
  if (Running()) {
    outcome.Status = TRunStatus::rsFailed;
    outcome.Error = QStringLiteral("A restore is already running.");
    return outcome;
  }
  BeginRun(TRunMode::rmInteractive);
  archiver_.SetPassword(password);
  try {
    Extract(archivePath, targetDirectory, outcome);
  } catch (const std::exception& error) {
    SetFailure(QString::fromStdString(error.what()));
  }
  archiver_.CloseArchive();
  archiver_.SetPassword({});
  outcome.Restored = Completed();
  outcome.Problems = Problems();
  if (!Failure().isEmpty()) {
    outcome.Status = TRunStatus::rsFailed;
    outcome.Error = Failure();
  } else if (CancelledByUser()) {
    outcome.Status = TRunStatus::rsCancelled;
  }
  EndRun();
  return outcome;
}

void TRestoreJob::Extract(const QString& archivePath, const QString& targetDirectory,
                          TRestoreOutcome& outcome) {
  EnsureDirectory(targetDirectory);
  archiver_.SetFileName(archivePath.toStdU16String());
  archiver_.OpenArchive(OpenModeReadOnly);
  outcome.Total = archiver_.EntryCount();
  for (const std::string& finding : archiver_.CatalogueDamage())
    outcome.Damage << QString::fromStdString(finding);
  archiver_.SetBaseDir(targetDirectory.toStdU16String());
  Prompts().Inform(archivePath.toStdString());
  Prompts().Inform(targetDirectory.toStdString());
  archiver_.ExtractFiles(u"*.*", AnyEntryAttributes, {});
}

} // namespace vorlune::jobs
