#include "jobs/backup_job.h"

#include "archiver/reuse_archive.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace vorlune::jobs {

namespace {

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

// `path` with its links resolved as far as it exists, so that a target reached through a
// link or written with ".." is still known to lie inside the source.
QString RealPath(const QString& path) {
  QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
  QStringList missing;
  while (!info.exists() && !info.isRoot() && info.fileName() != "") {
    missing.prepend(info.fileName());
    info = QFileInfo(info.absolutePath());
  }
  QString real = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
  for (const QString& part : missing)
    real += (real.endsWith(PathSeparator) ? "" : QString(PathSeparator)) + part;
  return real;
}

TBackupOutcome FailedWith(const QString& error) {
  TBackupOutcome outcome;
  outcome.Status = TRunStatus::rsFailed;
  outcome.Error = OneLine(error);
  return outcome;
}

// Entries of a new archive that failed their test, which may be compressed again.
struct TEntriesFailed {
  QList<std::pair<QString, QString>> Entries;
};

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

bool IsSlotArchive(const QString& path, const TBackupInputs& inputs) {
  const QFileInfo info(path);
  return QDir::cleanPath(info.absolutePath()) ==
             QDir::cleanPath(QFileInfo(inputs.targetDirectory).absoluteFilePath()) &&
         IsSlotPartFile(info.fileName() + ".part", ArchiveBaseName(inputs));
}

QStringList GoodArchives(const QString& logRoot, const TBackupInputs& inputs, const QDate& today) {
  // The last record that names each archive, in the order of the records.
  QList<TLogRecord> last;
  for (const TLogRecord& record : RecordsBetween(logRoot, today.addYears(-1), today)) {
    last.removeIf([&](const TLogRecord& r) { return r.ZipFileName == record.ZipFileName; });
    last << record;
  }
  QStringList good;
  for (auto record = last.crbegin(); record != last.crend(); ++record)
    if (record->Status != StatusFailed && IsSlotArchive(record->ZipFileName, inputs) &&
        QFileInfo(record->ZipFileName).isFile())
      good << record->ZipFileName;
  return good;
}

QStringList SourceDirectories(const TBackupInputs& inputs) {
  QStringList directories{inputs.sourceDirectory};
  for (const QString& directory : inputs.moreDirectories)
    if (!directory.trimmed().isEmpty())
      directories << directory;
  return directories;
}

QStringList TopFolderNames(const QStringList& directories) {
  QStringList names;
  const auto taken = [&](const QString& name) { return names.contains(name, Qt::CaseInsensitive); };
  for (const QString& directory : directories) {
    QString name = QFileInfo(QDir::cleanPath(directory)).fileName();
    if (name.isEmpty())
      name = QStringLiteral("root");
    QString unique = name;
    for (int number = 2; taken(unique); ++number)
      unique = name + "-" + QString::number(number);
    names << unique;
  }
  return names;
}

QString RefusalOf(const TBackupInputs& inputs) {
  for (const QString& refusal :
       {SourceRefusal(inputs), inputs.refusal, TargetRefusal(inputs), PeriodRefusal(inputs)})
    if (!refusal.isEmpty())
      return refusal;
  return {};
}

QString SourceRefusal(const TBackupInputs& inputs) {
  if (inputs.typeIndex != 0 && inputs.typeIndex != 1)
    return QStringLiteral("The backup type must be File or Directory.");
  const bool file = inputs.typeIndex == 0;
  const QString source = file ? inputs.sourceFile : inputs.sourceDirectory;
  if (source.trimmed().isEmpty())
    return QStringLiteral("Nothing to back up: choose a source first.");
  const QFileInfo info(source);
  if (file && info.isDir())
    return QStringLiteral("\"%1\" is a folder, but the backup type is File: choose the type "
                          "Directory or a file.")
        .arg(source);
  if (!file && info.exists() && !info.isDir())
    return QStringLiteral("\"%1\" is a file, but the backup type is Directory: choose the type "
                          "File or a folder.")
        .arg(source);
  if (!file)
    for (const QString& more : inputs.moreDirectories)
      if (QFileInfo(more).exists() && !QFileInfo(more).isDir())
        return QStringLiteral("\"%1\" is a file, not a folder to back up.").arg(more);
  return {};
}

QString TargetRefusal(const TBackupInputs& inputs) {
  if (inputs.targetDirectory.trimmed().isEmpty())
    return QStringLiteral("No target folder is set: choose where the backups go.");
  const QFileInfo info(inputs.targetDirectory);
  if (info.exists() && !info.isDir())
    return QStringLiteral("The target \"%1\" is a file, not a folder.").arg(inputs.targetDirectory);
  return {};
}

QString PeriodRefusal(const TBackupInputs& inputs) {
  if (inputs.periodIndex < -1 || inputs.periodIndex > 4)
    return QStringLiteral("The period must be one of -, 7 Days, 30 Days, 365 Days or All Keep.");
  return {};
}

QStringList TargetExclusions(const TBackupInputs& inputs) {
  if (inputs.typeIndex != 1 || inputs.sourceDirectory.trimmed().isEmpty() ||
      inputs.targetDirectory.trimmed().isEmpty())
    return {};
  const QString source = RealPath(inputs.sourceDirectory);
  const QString target = RealPath(inputs.targetDirectory);
  // The masks are matched against the paths the search builds, which start with the source
  // as it is written.
  const QString written = QDir::cleanPath(inputs.sourceDirectory);
  const QString prefix = written.endsWith(PathSeparator) ? written : written + PathSeparator;
  if (target == source) {
    const QString base = ArchiveBaseName(inputs);
    return {prefix + base + "*.zip", prefix + base + "*" + PartExtension};
  }
  const QString sourcePrefix = source.endsWith(PathSeparator) ? source : source + PathSeparator;
  if (!target.startsWith(sourcePrefix))
    return {};
  const QString inside = prefix + target.mid(sourcePrefix.size());
  return {inside, inside + PathSeparator};
}

TBackupJob::TBackupJob(QString logRoot, TClock now)
    : logRoot_(std::move(logRoot)), now_(std::move(now)) {}

TBackupOutcome TBackupJob::Run(const TBackupInputs& inputs, TRunMode mode) {
  if (Running())
    return FailedWith(QStringLiteral("A backup is already running."));
  BeginRun(mode);
  // An unattended run logs why it was refused, unless there is no source to name at all.
  const QString refusal = RefusalOf(inputs);
  const bool unset =
      (inputs.typeIndex == 0 ? inputs.sourceFile : inputs.sourceDirectory).trimmed().isEmpty();
  const TBackupOutcome outcome = !refusal.isEmpty() && (mode == TRunMode::rmInteractive || unset)
                                     ? FailedWith(refusal)
                                     : RunLogged(inputs, refusal);
  EndRun();
  return outcome;
}

TBackupOutcome TBackupJob::RunLogged(const TBackupInputs& inputs, const QString& refusal) {
  SelectSource(inputs);
  verify_ = inputs.verify;
  password_ = inputs.password;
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
      reused_ = 0;
      reuseArchive_.reset();
      reusedFrom_ = inputs.reuse ? ReuseSource(inputs, start.date()) : QString();
      outcome = Archive(zipFileName_ + ".part");
      const bool limited = inputs.keepArchives > 0 || inputs.keepBytes > 0;
      if (outcome.Status == TRunStatus::rsFailed && OutOfSpace() && limited &&
          RemoveOldArchives(inputs, start.date(), true) > 0) {
        RetryRun();
        outcome = Archive(zipFileName_ + ".part");
      }
      if (outcome.Status != TRunStatus::rsFailed && reused_ > 0) {
        outcome.Reused = reused_;
        outcome.ReusedFrom = reusedFrom_;
      }
      if (outcome.Status == TRunStatus::rsOk && !inputs.remote.trimmed().isEmpty())
        CopyOffsite(inputs, outcome);
      // A copy that did not reach the remote leaves the new archive in its slot all the same.
      if (limited && (outcome.Status == TRunStatus::rsOk || outcome.NotOffsite))
        RemoveOldArchives(inputs, start.date(), false);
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
  // The archiver outlives the run; the password and the earlier archive do not.
  archiver_.Options().ReuseFrom.clear();
  archiver_.Options().ReuseArchive.reset();
  reuseArchive_.reset();
  archiver_.SetPassword({});
  archiver_.SetEncryptionMethod(caPkzipClassic);
  password_.clear();
  return outcome;
}

void TBackupJob::SelectSource(const TBackupInputs& inputs) {
  exclusions_ = inputs.exclusions + TargetExclusions(inputs);
  if (inputs.typeIndex == 0) {
    sourceDir_ = inputs.sourceFile.left(inputs.sourceFile.lastIndexOf(PathSeparator));
    sourceMask_ = inputs.sourceFile;
    sourcePath_ = inputs.sourceFile;
  } else {
    sourceDir_ = inputs.sourceDirectory;
    sourceMask_ = inputs.sourceDirectory + PathSeparator + "*.*";
    sourcePath_ = inputs.sourceDirectory;
  }
  folders_.clear();
  const QStringList directories = SourceDirectories(inputs);
  if (inputs.typeIndex != 1 || directories.size() < 2)
    return;
  const QStringList names = TopFolderNames(directories);
  QStringList masks;
  for (qsizetype i = 0; i < directories.size(); ++i) {
    folders_ << std::pair{directories[i], names[i]};
    masks << directories[i] + PathSeparator + "*.*";
    // A target inside any of the folders stays out of the search.
    TBackupInputs each = inputs;
    each.sourceDirectory = directories[i];
    if (i > 0)
      exclusions_ << TargetExclusions(each);
  }
  sourceMask_ = masks.join("; ");
}

// A source that is not there (an unmounted drive or share) must not pass for an empty one:
// the slot would be replaced by an empty archive.
void TBackupJob::CheckSource() const {
  QStringList sources{sourcePath_};
  for (const auto& folder : folders_)
    sources << folder.first;
  for (const QString& source : sources) {
    const std::string problem = platform::ReadProblem(Wide(source));
    if (!problem.empty())
      throw platform::Exception("Cannot read the source \"" + Narrow(source) + "\": " + problem);
  }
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
  // Nothing trusts the part before ReplaceFile flushes it, renames it into the slot and
  // flushes the folder: a flush of the part and its folder when it is written would repeat
  // the first and add nothing to the last, as a part that a crash leaves is removed by the
  // next run, never taken.
  const bool flush = archiver_.Options().FlushBuffers;
  archiver_.Options().FlushBuffers = false;
  try {
    WritePart(partFileName, created);
  } catch (const TSearchCancelled&) {
  } catch (const std::exception& error) {
    SetFailure(QString::fromStdString(error.what()));
  }
  archiver_.Options().FlushBuffers = flush;
  reused_ = archiver_.ReusedEntries();
  archiver_.Options().ReuseFrom.clear();
  archiver_.Options().ReuseArchive.reset();
  // Closed before the slot, which may be the very archive copied from, is replaced.
  reuseArchive_.reset();
  archiver_.CloseArchive();
  bool replaced = false;
  if (Failure().isEmpty() && !CancelledByUser()) {
    try {
      try {
        replaced = TakeSlot(partFileName, reused_ > 0);
      } catch (const TEntriesFailed& failed) {
        // Damage carried over from the earlier archive: those entries come from the files.
        CompressAgain(partFileName, failed.Entries);
        reused_ = std::max(0, reused_ - static_cast<int>(failed.Entries.size()));
        replaced = TakeSlot(partFileName, false);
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

int TBackupJob::RemoveOldArchives(const TBackupInputs& inputs, const QDate& today, bool forRoom) {
  QFileInfoList archives;
  for (const QFileInfo& file :
       QDir(inputs.targetDirectory).entryInfoList({"*.zip"}, QDir::Files | QDir::Hidden))
    if (IsSlotArchive(file.absoluteFilePath(), inputs))
      archives << file;
  std::sort(archives.begin(), archives.end(), [](const QFileInfo& a, const QFileInfo& b) {
    return a.lastModified() < b.lastModified();
  });
  // After a good run its archive is the newest good one; before, the log tells which is,
  // and the archive being copied from is needed for the next attempt.
  QStringList kept{QFileInfo(zipFileName_).absoluteFilePath()};
  if (forRoom)
    kept << QFileInfo(GoodArchives(logRoot_, inputs, today).value(0)).absoluteFilePath()
         << QFileInfo(reusedFrom_).absoluteFilePath();
  qint64 bytes = 0;
  for (const QFileInfo& file : archives)
    bytes += file.size();
  qsizetype count = archives.size();
  const auto over = [&] {
    return (inputs.keepArchives > 0 && count > inputs.keepArchives) ||
           (inputs.keepBytes > 0 && bytes > inputs.keepBytes);
  };
  int removed = 0;
  for (const QFileInfo& file : archives) {
    if (forRoom ? removed > 0 : !over())
      break;
    if (kept.contains(file.absoluteFilePath()))
      continue;
    if (!platform::DeleteFile(Wide(file.absoluteFilePath())))
      continue;
    notes_ << "removed the old archive " + file.absoluteFilePath() +
                  (forRoom ? QStringLiteral(" to make room") : QStringLiteral(" beyond the limit"));
    --count;
    bytes -= file.size();
    ++removed;
  }
  return removed;
}

QString TBackupJob::ReuseSource(const TBackupInputs& inputs, const QDate& today) {
  for (const QString& candidate : GoodArchives(logRoot_, inputs, today)) {
    try {
      // Kept open for the run: the engine copies from it without reading it again.
      auto archive = std::make_shared<TVZReuseArchive>(Wide(candidate), archiver_.OnNotice);
      if (archive->CatalogueDamage().empty()) {
        reuseArchive_ = std::move(archive);
        return candidate;
      }
    } catch (const std::exception&) {
    }
  }
  return {};
}

bool TBackupJob::TakeSlot(const QString& partFileName, bool repairable) {
  // Held from the check to the rename, so that no other backup takes the part between.
  const platform::TFileStream hold(Wide(partFileName),
                                   platform::fmOpenRead | platform::fmShareExclusive);
  if (!CheckPart(partFileName, repairable))
    return false;
  platform::ReplaceFile(Wide(partFileName), Wide(zipFileName_));
  return true;
}

void TBackupJob::CompressAgain(const QString& partFileName,
                               const QList<std::pair<QString, QString>>& failed) {
  archiver_.SetFileName(Wide(partFileName));
  archiver_.OpenArchive(OpenModeUpdate);
  archiver_.OnStoreFile = [this](TVZBaseArchiver*, WideString& name, std::uint32_t&, std::string&,
                                 const WideString&) { name = Wide(storePrefix_) + name; };
  try {
    archiver_.BeginUpdate();
    for (const auto& [name, reason] : failed) {
      const TEntrySource source = SourceOfEntry(name);
      storePrefix_ = source.Prefix;
      archiver_.SetBaseDir(Wide(source.BaseDir));
      archiver_.AddFiles(Wide(source.Path), AnyEntryAttributes, {});
      notes_ << "\"" + name + "\" failed its test (" + reason +
                    ") and was compressed again from its source";
    }
    archiver_.EndUpdate();
  } catch (...) {
    archiver_.OnStoreFile = nullptr;
    archiver_.CancelUpdate();
    archiver_.CloseArchive();
    throw;
  }
  archiver_.OnStoreFile = nullptr;
  archiver_.CloseArchive();
}

TBackupJob::TEntrySource TBackupJob::SourceOfEntry(const QString& name) const {
  if (folders_.isEmpty())
    return {sourceDir_, {}, sourceMask_ == sourcePath_ ? sourcePath_ : sourceDir_ + "/" + name};
  for (const auto& [directory, top] : folders_)
    if (name.startsWith(top + PathSeparator))
      return {directory, top + PathSeparator, directory + name.mid(top.size())};
  return {sourceDir_, {}, sourceDir_ + "/" + name};
}

void TBackupJob::WritePart(const QString& partFileName, bool& created) {
  archiver_.SetFileName(Wide(partFileName));
  archiver_.OpenArchive(OpenModeCreate);
  archiver_.Options().ReuseFrom = Wide(reusedFrom_);
  archiver_.Options().ReuseArchive = reuseArchive_;
  created = true;
  archiver_.SetBaseDir(Wide(sourceDir_));
  // The test of the new archive reads its entries with the same password.
  archiver_.SetPassword(password_);
  if (!password_.empty())
    archiver_.SetEncryptionMethod(caAES_256);
  TWideStrings exclusions;
  for (const QString& mask : exclusions_)
    exclusions.push_back(Wide(mask));
  if (folders_.isEmpty()) {
    archiver_.AddFilesExcept(Wide(sourceMask_), AnyEntryAttributes, exclusions);
  } else {
    AddFolders(exclusions);
  }
  // The engine stops without raising after a cancel; only the user's own is a cancel here.
  if (archiver_.CancelRequested() && !CancelledByUser())
    SetFailure(QStringLiteral("The archive was not completed."));
}

bool TBackupJob::Stopped() {
  return archiver_.CancelRequested() || CancelledByUser() || !Failure().isEmpty();
}

// Several folders go into one batch, each below its top-level folder.
void TBackupJob::AddFolders(const TWideStrings& exclusions) {
  archiver_.OnStoreFile = [this](TVZBaseArchiver*, WideString& name, std::uint32_t&, std::string&,
                                 const WideString&) { name = Wide(storePrefix_) + name; };
  archiver_.BeginUpdate();
  try {
    for (const auto& [directory, name] : folders_) {
      storePrefix_ = name + PathSeparator;
      archiver_.SetBaseDir(Wide(directory));
      archiver_.AddFilesExcept(Wide(directory + PathSeparator + "*.*"), AnyEntryAttributes,
                               exclusions);
      // A search that stopped (cancelled, or a failure answered Abort) ended the batch.
      if (Stopped())
        break;
    }
    if (Stopped())
      archiver_.CancelUpdate();
    else
      archiver_.EndUpdate();
  } catch (...) {
    archiver_.OnStoreFile = nullptr;
    archiver_.CancelUpdate();
    throw;
  }
  archiver_.OnStoreFile = nullptr;
}

// The part must read back as a whole archive before it may take the slot: its end record
// and central directory are where they belong, and each entry gives back its data.
bool TBackupJob::CheckPart(const QString& partFileName, bool repairable) {
  archiver_.SetFileName(Wide(partFileName));
  archiver_.OpenArchive(OpenModeReadOnly);
  const std::vector<std::string> damage = archiver_.CatalogueDamage();
  const std::int32_t entries = archiver_.EntryCount();
  // The password was proven on one copied entry only: an AES entry that the earlier archive
  // holds under another is found by its test, which therefore runs with verify off too.
  const bool test = verify_ || (repairable && !password_.empty());
  const QString testFailure = damage.empty() && test ? TestEntries(repairable) : QString();
  archiver_.CloseArchive();
  if (!testFailure.isEmpty() && repairable && !CancelledByUser())
    throw TEntriesFailed{FailedTests()};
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

// The slot names are the same on the remote, so its archives rotate as the local ones do.
void TBackupJob::CopyOffsite(const TBackupInputs& inputs, TBackupOutcome& outcome) {
  outcome.CopyTo = RemoteFilePath(inputs.remote.trimmed(), QFileInfo(zipFileName_).fileName());
  remote_.TimeLimitSeconds = inputs.remoteTimeLimitMinutes * 60;
  remote_.StopRequested = [this] { return CancelledByUser(); };
  remote_.Progress = [this, &outcome](const TRemoteProgress& progress) {
    if (Listener.Copying)
      Listener.Copying(outcome.CopyTo, progress);
  };
  const TRemoteResult result = remote_.Upload(zipFileName_, outcome.CopyTo);
  if (result.Ok) {
    outcome.CopyResult = "OK, " + result.Check;
    return;
  }
  outcome.NotOffsite = true;
  if (result.Cancelled) {
    outcome.Status = TRunStatus::rsCancelled;
    outcome.CopyResult = StatusCancelled;
    return;
  }
  outcome.Status = TRunStatus::rsFailed;
  outcome.CopyResult = StatusFailed;
  outcome.Error = OneLine("Not kept offsite: " + result.Error);
}

void TBackupJob::Append(const TBackupOutcome& outcome) {
  logFile_->Append(LogRecord(runStamp_, StatusText(outcome.Status), sourceMask_, zipFileName_,
                             outcome.Skipped, outcome.Error, notes_, outcome.Reused,
                             outcome.ReusedFrom, outcome.CopyTo, outcome.CopyResult));
}

} // namespace vorlune::jobs
