#include "jobs/backup_job.h"

#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"

#include <QDir>
#include <QRegularExpression>

namespace vorlune::jobs {

namespace {

constexpr std::int32_t BackupAttributes = 10431;
constexpr QChar PathSeparator = u'/';
const QString PartExtension = QStringLiteral(".zip.part");

platform::WideString Wide(const QString& text) {
  return text.toStdU16String();
}

std::string Narrow(const QString& text) {
  return text.toStdString();
}

QString StatusText(TRunStatus status) {
  switch (status) {
  case TRunStatus::rsOk:
    return StatusOk;
  case TRunStatus::rsFailed:
    return StatusFailed;
  case TRunStatus::rsCancelled:
    return StatusCancelled;
  }
  return StatusFailed;
}

// Several locales end their abbreviations with a dot ("Di.", "mar."), which would give names
// such as "Data-D-Di..zip".
QString DayAbbreviation(const QDate& date, const QLocale& locale) {
  QString name = locale.toString(date, u"ddd");
  while (name.endsWith(u'.'))
    name.chop(1);
  return name;
}

TBackupOutcome FailedWith(const QString& error) {
  TBackupOutcome outcome;
  outcome.Status = TRunStatus::rsFailed;
  outcome.Error = OneLine(error);
  return outcome;
}

} // namespace

QString PeriodSuffix(int periodIndex, const QDate& date, const QLocale& locale) {
  switch (periodIndex) {
  case 1:
    return "-D-" + DayAbbreviation(date, locale);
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
  return name + ArchiveBaseName(inputs) + PeriodSuffix(inputs.periodIndex, date, locale) + ".zip";
}

QString ArchiveBaseName(const TBackupInputs& inputs) {
  return inputs.baseName.trimmed().isEmpty() ? QStringLiteral("Backup") : inputs.baseName;
}

bool IsSlotPartFile(const QString& fileName, const QString& baseName) {
  static const QRegularExpression slot(
      QStringLiteral("^(|-D-[^/]+|-M-\\d\\d|-Y-\\d\\d-\\d\\d|-A-\\d\\d-\\d\\d-\\d\\d)$"));
  if (!fileName.startsWith(baseName) || !fileName.endsWith(PartExtension))
    return false;
  const qsizetype length = fileName.size() - baseName.size() - PartExtension.size();
  return length >= 0 && slot.match(fileName.mid(baseName.size(), length)).hasMatch();
}

QString RefusalOf(const TBackupInputs& inputs) {
  if (inputs.typeIndex == 0 && inputs.sourceFile.trimmed().isEmpty())
    return QStringLiteral("No Backup File is set.");
  if (inputs.typeIndex != 0 && inputs.sourceDirectory.trimmed().isEmpty())
    return QStringLiteral("No Backup Directory is set.");
  if (inputs.targetDirectory.trimmed().isEmpty())
    return QStringLiteral("No Backup To Directory is set.");
  return {};
}

TBackupJob::TBackupJob(QString logRoot, TClock now)
    : logRoot_(std::move(logRoot)), now_(std::move(now)) {}

TBackupOutcome TBackupJob::Run(const TBackupInputs& inputs, TRunMode mode) {
  if (Running())
    return FailedWith(QStringLiteral("A backup is already running."));
  BeginRun(mode);
  const QString refusal = RefusalOf(inputs);
  const TBackupOutcome outcome = !refusal.isEmpty() && mode == TRunMode::rmInteractive
                                     ? FailedWith(refusal)
                                     : RunLogged(inputs, refusal);
  EndRun();
  return outcome;
}

TBackupOutcome TBackupJob::RunLogged(const TBackupInputs& inputs, const QString& refusal) {
  SelectSource(inputs);
  verify_ = inputs.verify;
  const QDateTime start = now_();
  zipFileName_ = ArchiveFileName(inputs, start.date());
  runStamp_ = RunStamp(start);
  try {
    logFile_.emplace(LogFileName(logRoot_, start.date()));
  } catch (const std::exception& error) {
    return FailedWith(QString::fromStdString(error.what()));
  }

  notes_.clear();
  archiver_.OnNotice = [this](TVZBaseArchiver*, const WideString& note) {
    notes_ << QString::fromStdU16String(note);
  };
  TBackupOutcome outcome = FailedWith(refusal);
  if (refusal.isEmpty()) {
    try {
      EnsureDirectory(inputs.targetDirectory);
      RemoveStaleParts(inputs);
      CheckSource();
      outcome = Archive(zipFileName_ + ".part");
    } catch (const std::exception& error) {
      outcome = FailedWith(QString::fromStdString(error.what()));
    }
  }
  try {
    Append(outcome);
    logFile_->Close();
    outcome.Logged = true;
  } catch (const std::exception& error) {
    outcome.Error =
        OneLine((outcome.Error.isEmpty() ? QString() : outcome.Error + " ") + error.what());
  }
  logFile_.reset();
  return outcome;
}

void TBackupJob::SelectSource(const TBackupInputs& inputs) {
  if (inputs.typeIndex == 0) {
    sourceDir_ = inputs.sourceFile.left(inputs.sourceFile.lastIndexOf(PathSeparator));
    sourceMask_ = inputs.sourceFile;
    sourcePath_ = inputs.sourceFile;
  } else {
    sourceDir_ = inputs.sourceDirectory;
    sourceMask_ = inputs.sourceDirectory + PathSeparator + "*.*";
    sourcePath_ = inputs.sourceDirectory;
  }
}

// A source that is not there (an unmounted drive or share) must not pass for an empty one:
// the slot would be replaced by an empty archive.
void TBackupJob::CheckSource() const {
  const std::string problem = platform::ReadProblem(Wide(sourcePath_));
  if (!problem.empty())
    throw platform::Exception("Cannot read the source \"" + Narrow(sourcePath_) + "\": " + problem);
}

// Part files that a killed run left behind, in any slot of this base name; a part that
// another running backup is writing stays.
void TBackupJob::RemoveStaleParts(const TBackupInputs& inputs) const {
  const QDir target(inputs.targetDirectory);
  for (const QString& name :
       target.entryList({"*" + PartExtension}, QDir::Files | QDir::Hidden | QDir::System))
    if (IsSlotPartFile(name, ArchiveBaseName(inputs)))
      platform::DeleteFileIfUnused(Wide(target.filePath(name)));
}

TBackupOutcome TBackupJob::Archive(const QString& partFileName) {
  bool created = false;
  try {
    WritePart(partFileName, created);
  } catch (const TSearchCancelled&) {
  } catch (const std::exception& error) {
    SetFailure(QString::fromStdString(error.what()));
  }
  archiver_.CloseArchive();
  bool replaced = false;
  if (Failure().isEmpty() && !CancelledByUser()) {
    try {
      // Held from the check to the rename, so that no other backup takes the part between.
      const platform::TFileStream hold(Wide(partFileName),
                                       platform::fmOpenRead | platform::fmShareExclusive);
      if (CheckPart(partFileName)) {
        platform::ReplaceFile(Wide(partFileName), Wide(zipFileName_));
        replaced = true;
      }
    } catch (const std::exception& error) {
      SetFailure(QString::fromStdString(error.what()));
    }
  }
  // A part that could not be created may be another backup's.
  if (created && !replaced)
    platform::DeleteFile(Wide(partFileName));

  TBackupOutcome outcome;
  if (!Failure().isEmpty())
    return FailedWith(Failure());
  if (CancelledByUser())
    outcome.Status = TRunStatus::rsCancelled;
  else
    outcome.Skipped = Skipped();
  return outcome;
}

void TBackupJob::WritePart(const QString& partFileName, bool& created) {
  archiver_.SetFileName(Wide(partFileName));
  archiver_.OpenArchive(OpenModeCreate);
  created = true;
  archiver_.SetBaseDir(Wide(sourceDir_));
  archiver_.AddFiles(Wide(sourceMask_), BackupAttributes, {});
  // The engine stops without raising after a cancel; only the user's own is a cancel here.
  if (archiver_.CancelRequested() && !CancelledByUser())
    SetFailure(QStringLiteral("The archive was not completed."));
}

// The part must read back as a whole archive before it may take the slot: its end record
// and central directory are where they belong, and each entry gives back its data.
bool TBackupJob::CheckPart(const QString& partFileName) {
  archiver_.SetFileName(Wide(partFileName));
  archiver_.OpenArchive(OpenModeReadOnly);
  const std::vector<std::string> damage = archiver_.CatalogueDamage();
  const std::int32_t entries = archiver_.EntryCount();
  const QString testFailure = damage.empty() && verify_ ? TestEntries() : QString();
  archiver_.CloseArchive();
  if (!damage.empty())
    throw platform::Exception("The new archive \"" + Narrow(partFileName) +
                              "\" is damaged: " + damage.front());
  if (!testFailure.isEmpty())
    throw platform::Exception("The new archive \"" + Narrow(partFileName) +
                              "\" does not verify: " + Narrow(testFailure));
  if (CancelledByUser())
    return false;
  // An unmounted drive leaves an empty directory where the source was: nothing found must
  // not take the place of a backup that holds something.
  if (entries == 0) {
    const std::int32_t previous = EntriesInSlot();
    if (previous > 0)
      throw platform::Exception("The source \"" + Narrow(sourcePath_) +
                                "\" is empty; the archive of the slot keeps its " +
                                std::to_string(previous) + " entries");
  }
  return true;
}

std::int32_t TBackupJob::EntriesInSlot() {
  if (!platform::FileExists(Wide(zipFileName_)))
    return 0;
  try {
    archiver_.SetFileName(Wide(zipFileName_));
    archiver_.OpenArchive(OpenModeReadOnly);
  } catch (const EVZException& e) {
    // An update of the slot's archive that is running or not yet rolled back: what it holds
    // is not known, so nothing may take its place.
    if (e.NativeError() == neUnfinishedUpdate)
      throw;
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
  const std::int32_t entries = archiver_.EntryCount();
  archiver_.CloseArchive();
  return entries;
}

void TBackupJob::Append(const TBackupOutcome& outcome) {
  logFile_->Append(LogRecord(runStamp_, StatusText(outcome.Status), sourceMask_, zipFileName_,
                             outcome.Skipped, outcome.Error, notes_));
}

} // namespace vorlune::jobs
