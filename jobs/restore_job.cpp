#include "jobs/restore_job.h"

#include "archiver/container/dir_manager.h"
#include "archiver/container/zip_records.h"
#include "archiver/select/masks.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

#include <QDateTime>

namespace vorlune::jobs {

namespace {

using platform::TPromptResult;

// Lines listed in each part of a summary; the rest are counted.
constexpr qsizetype ListedLines = 10;

const QString AllRestored = QStringLiteral("All files were added and extracted successfully.");

QString Qt(const WideString& text) {
  return QString::fromStdU16String(text);
}

// How the thing on disk stands to the archived file. Dates are compared as the archive holds
// them (MS-DOS stamps, two seconds apart), so that a file untouched since the backup counts
// as the same, not as newer by the fraction the stamp cannot hold.
enum class TAge { agNewer, agSame, agOlder, agNoFile };

TAge AgeOf(const platform::TFileInfo& existing, const TDirItem& item) {
  if (!platform::IsRegularMode(existing.Mode))
    return TAge::agNoFile;
  const auto onDisk = static_cast<std::int32_t>(DosDateTime(existing.LastWriteTime));
  if (onDisk > item.DosStamp())
    return TAge::agNewer;
  return onDisk == item.DosStamp() ? TAge::agSame : TAge::agOlder;
}

QString WhatStands(const platform::TFileInfo& existing) {
  return platform::IsLinkMode(existing.Mode) ? QStringLiteral("a link")
                                             : QStringLiteral("something that is no file");
}

QString DateText(std::int64_t unixTime) {
  return QDateTime::fromSecsSinceEpoch(unixTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool ForAll(TPromptResult answer) {
  return answer == TPromptResult::prOverwriteAll || answer == TPromptResult::prKeepAll ||
         answer == TPromptResult::prKeepBothAll;
}

// Up to ListedLines of `lines`, and how many more there are.
QStringList FirstLines(const QStringList& lines) {
  QStringList listed = lines.mid(0, ListedLines);
  if (lines.size() > ListedLines)
    listed << QStringLiteral("... and %1 more.").arg(lines.size() - ListedLines);
  return listed;
}

// A mask of stored names; one that names a folder also takes everything below it.
bool MatchesOnly(const WideString& name, const QString& only) {
  WideString mask = only.toStdU16String();
  if (WildcardMatch(name, mask))
    return true;
  while (mask.ends_with(u'/'))
    mask.pop_back();
  return !mask.empty() && WildcardMatch(name, mask + u"/*");
}

} // namespace

std::optional<TOverwritePolicy> OverwritePolicyNamed(const QString& name) {
  if (name == u"never")
    return TOverwritePolicy::opNever;
  if (name == u"newer")
    return TOverwritePolicy::opIfNewer;
  if (name == u"always")
    return TOverwritePolicy::opAlways;
  return std::nullopt;
}

int TRestoreOutcome::Kept() const {
  int kept = 0;
  for (const TConflict& conflict : Conflicts)
    kept += conflict.Kept();
  return kept;
}

bool TRestoreOutcome::Complete() const {
  return Status == TRunStatus::rsOk && !Unreadable && !Damaged() && Problems.isEmpty() &&
         Restored + Kept() == Total;
}

QString TRestoreOutcome::Summary() const {
  if (Complete() && Conflicts.isEmpty())
    return AllRestored;
  QStringList lines;
  if (Status == TRunStatus::rsCancelled)
    lines << QStringLiteral("The restore was cancelled.");
  if (!Error.isEmpty() && !Problems.join(u'\n').contains(Error))
    lines << Error;
  for (const QString& finding : Damage)
    lines << QStringLiteral("The archive is damaged: %1.").arg(finding);
  if (Unreadable)
    return lines.join(u'\n');
  QString counts = QStringLiteral("%1 of %2 entries restored.").arg(Restored).arg(Total);
  if (const int kept = Kept())
    counts += kept == 1 ? QStringLiteral(" 1 file on disk kept.")
                        : QStringLiteral(" %1 files on disk kept.").arg(kept);
  lines << counts;
  // Replaced files first: they are what a person may want to check.
  for (const TConflictResult result :
       {TConflictResult::crReplaced, TConflictResult::crKeptBoth, TConflictResult::crKeptNewer,
        TConflictResult::crKeptSame, TConflictResult::crKept}) {
    QStringList part;
    for (const TConflict& conflict : Conflicts)
      if (conflict.Result == result)
        part << conflict.Line();
    lines << FirstLines(part);
  }
  lines << FirstLines(Problems);
  return lines.join(u'\n');
}

WideString RestoredCopyName(const WideString& path) {
  const WideString directory = platform::ExtractFilePath(path);
  const WideString name = platform::ExtractFileName(path);
  // A leading dot starts a hidden name, not an extension.
  const std::size_t dot = name.rfind(u'.');
  const bool hasExtension = dot != WideString::npos && dot > 0;
  const WideString stem = hasExtension ? name.substr(0, dot) : name;
  const WideString extension = hasExtension ? name.substr(dot) : WideString();
  for (int n = 1;; ++n) {
    const WideString mark =
        n == 1 ? u" (restored)" : u" (restored " + platform::Utf8ToWide(std::to_string(n)) + u")";
    const WideString candidate = directory + stem + mark + extension;
    if (!platform::GetLinkInfo(candidate))
      return candidate;
  }
}

TRestoreJob::TRestoreJob() {
  archiver_.OnConfirmProcessFile = [this](TVZBaseArchiver*, const WideString& name,
                                          TVZProcessOperation operation, bool& confirm) {
    if (operation == poExtract)
      ConfirmEntry(name, confirm);
  };
  archiver_.OnConfirmOverwrite = [this](TVZBaseArchiver*, const WideString& name, WideString& path,
                                        bool& confirm) { ConfirmOverwrite(name, path, confirm); };
  archiver_.OnFileProgress =
      [this, counted = archiver_.OnFileProgress](TVZBaseArchiver* sender, const WideString& name,
                                                 double progress, TVZProcessOperation operation,
                                                 TVZProgressPhase phase, bool& cancel) {
        counted(sender, name, progress, operation, phase, cancel);
        if (phase == ppEnd && operation == poExtract)
          EntryDone(name);
      };
}

TRestoreOutcome TRestoreJob::Run(const QString& archivePath, const QString& targetDirectory,
                                 const std::string& password) {
  TRestoreRequest request;
  request.Archive = archivePath;
  request.Target = targetDirectory;
  request.Password = password;
  if (Running())
    return Run(request);
  showPaths_ = true;
  TRestoreOutcome outcome = Run(request);
  showPaths_ = false;
  return outcome;
}

TRestoreOutcome TRestoreJob::Run(const TRestoreRequest& request) {
  TRestoreOutcome outcome;
  if (Running()) {
    outcome.Status = TRunStatus::rsFailed;
    outcome.Error = QStringLiteral("A restore is already running.");
    return outcome;
  }
  BeginRun(request.Mode);
  request_ = request;
  chosen_.clear();
  for (const QString& name : request.Chosen)
    chosen_.insert(name.toStdU16String());
  cursor_ = 0;
  current_ = nullptr;
  conflict_.reset();
  forAll_.reset();
  conflicts_.clear();
  try {
    Extract(request, outcome);
  } catch (const std::exception& error) {
    SetFailure(QString::fromStdString(error.what()));
  }
  archiver_.CloseArchive();
  archiver_.SetPassword({});
  outcome.Conflicts = conflicts_;
  outcome.Restored = Completed() - outcome.Kept();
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

void TRestoreJob::Extract(const TRestoreRequest& request, TRestoreOutcome& outcome) {
  EnsureDirectory(request.Target);
  archiver_.SetFileName(request.Archive.toStdU16String());
  try {
    archiver_.OpenArchive(OpenModeReadOnly);
  } catch (...) {
    outcome.Unreadable = true;
    throw;
  }
  bool encrypted = false;
  for (std::int32_t i = 0; i < archiver_.EntryCount(); ++i) {
    const TDirItem& item = archiver_.DirManager()->Items.ItemAt(i);
    if (Selected(item.Name)) {
      ++outcome.Total;
      encrypted = encrypted || item.IsEncrypted();
    }
  }
  // A mask that takes nothing is most likely mistyped: said, not passed over.
  for (const QString& only : request.Only) {
    bool matched = false;
    for (std::int32_t i = 0; i < archiver_.EntryCount() && !matched; ++i)
      matched = MatchesOnly(archiver_.DirManager()->Items.ItemAt(i).Name, only);
    if (!matched)
      NoteProblem(only, QStringLiteral("no entry matches it"));
  }
  for (const std::string& finding : archiver_.CatalogueDamage())
    outcome.Damage << QString::fromStdString(finding);
  archiver_.SetBaseDir(request.Target.toStdU16String());
  if (showPaths_) {
    Prompts().Inform(request.Archive.toStdString());
    Prompts().Inform(request.Target.toStdString());
  }
  archiver_.SetPassword(request.Password.empty() && encrypted && request.StoredPassword
                            ? request.StoredPassword()
                            : request.Password);
  // Every file in the way is put to ConfirmOverwrite.
  archiver_.Options().OverwriteMode = omPrompt;
  archiver_.ExtractFiles(u"*.*", AnyEntryAttributes, {});
}

bool TRestoreJob::Selected(const WideString& name) const {
  if (request_.Only.isEmpty() && chosen_.empty())
    return true;
  if (chosen_.contains(name))
    return true;
  for (std::size_t slash = name.find(u'/'); slash != WideString::npos && slash + 1 < name.size();
       slash = name.find(u'/', slash + 1))
    if (chosen_.contains(name.substr(0, slash + 1)))
      return true;
  for (const QString& only : request_.Only)
    if (MatchesOnly(name, only))
      return true;
  return false;
}

// The engine confirms the tagged entries in catalogue order, each again when it is retried.
const TDirItem* TRestoreJob::ItemConfirmed(const WideString& name) {
  const TVZDirArray& items = archiver_.DirManager()->Items;
  for (std::int32_t i = cursor_; i < items.Count(); ++i)
    if (items.ItemAt(i).Tagged && items.ItemAt(i).Name == name) {
      cursor_ = i;
      return &items.ItemAt(i);
    }
  return nullptr;
}

void TRestoreJob::ConfirmEntry(const WideString& name, bool& confirm) {
  conflict_.reset();
  const TDirItem* item = current_ = ItemConfirmed(name);
  if (!Selected(name)) {
    confirm = false;
    return;
  }
  // A folder where a file belongs is never replaced: said here, plainly, rather than as the
  // failure to create the file.
  if (!item || item->IsDirectory() || name.ends_with(u'/'))
    return;
  const WideString path =
      platform::IncludeTrailingPathDelimiter(request_.Target.toStdU16String()) + name;
  if (const auto existing = platform::GetLinkInfo(path);
      existing && platform::IsDirectoryMode(existing->Mode)) {
    NoteProblem(Qt(name), QStringLiteral("a folder stands at its name"));
    confirm = false;
  }
}

void TRestoreJob::ConfirmOverwrite(const WideString& name, WideString& path, bool& confirm) {
  const auto existing = platform::GetLinkInfo(path);
  // Gone since the engine looked: nothing stands in the way any more.
  if (!existing) {
    confirm = current_ != nullptr;
    return;
  }
  // Without the entry in hand nothing is known to be older: the file stays.
  if (!current_) {
    confirm = false;
    return;
  }
  TConflict conflict = Decide(*current_, *existing, name, path);
  confirm = !conflict.Kept();
  conflict.Name = Qt(current_->Name);
  conflict_ = conflict;
}

TConflict TRestoreJob::Decide(const TDirItem& item, const platform::TFileInfo& existing,
                              const WideString& name, WideString& path) {
  TConflict conflict;
  const TAge age = AgeOf(existing, item);
  const TOverwritePolicy policy = request_.Policy;
  if (policy != TOverwritePolicy::opAlways && age == TAge::agNewer) {
    conflict.Result = TConflictResult::crKeptNewer;
    conflict.Detail = QStringLiteral("kept, the file on disk is newer");
    return conflict;
  }
  if (policy != TOverwritePolicy::opAlways && age == TAge::agSame) {
    conflict.Result = TConflictResult::crKeptSame;
    conflict.Detail = QStringLiteral("kept, the file on disk has the archived date");
    return conflict;
  }
  const QString stands = age == TAge::agNoFile ? WhatStands(existing) : QString();
  TPromptResult answer = TPromptResult::prOverwrite;
  if (policy == TOverwritePolicy::opNever) {
    answer = TPromptResult::prKeep;
  } else if (policy == TOverwritePolicy::opIfNewer && age == TAge::agNoFile) {
    // A link is no older version of the file: only a deliberate roll-back replaces it.
    answer = TPromptResult::prKeep;
  } else if (policy == TOverwritePolicy::opAsk) {
    const QString question =
        age == TAge::agNoFile
            ? QStringLiteral("%1 stands where \"%2\" is to be restored, in %3.")
                  .arg(stands.left(1).toUpper() + stands.mid(1), Qt(name),
                       Qt(platform::ExtractFilePath(path)))
            : QStringLiteral("\"%1\" in %2 is older than the one in the backup.\n"
                             "On disk: %3\nIn the backup: %4")
                  .arg(Qt(name), Qt(platform::ExtractFilePath(path)),
                       DateText(existing.LastWriteTime),
                       DateText(UnixTimeOfDos(item.Header.Date, item.Header.Time)));
    answer = Ask(question);
  }

  switch (answer) {
  case TPromptResult::prOverwrite:
  case TPromptResult::prOverwriteAll:
    conflict.Result = TConflictResult::crReplaced;
    conflict.Detail =
        age == TAge::agNoFile  ? QStringLiteral("replaced %1 that stood at its name").arg(stands)
        : age == TAge::agNewer ? QStringLiteral("replaced the newer file on disk")
        : age == TAge::agSame  ? QStringLiteral("replaced the file on disk of the same date")
                               : QStringLiteral("replaced the older file on disk");
    break;
  case TPromptResult::prKeepBoth:
  case TPromptResult::prKeepBothAll:
    path = RestoredCopyName(path);
    conflict.Result = TConflictResult::crKeptBoth;
    conflict.Detail =
        QStringLiteral("kept both, restored as \"%1\"").arg(Qt(platform::ExtractFileName(path)));
    break;
  default:
    conflict.Result = TConflictResult::crKept;
    conflict.Detail = policy == TOverwritePolicy::opNever
                          ? QStringLiteral("kept, files on disk are never overwritten")
                      : age == TAge::agNoFile && policy != TOverwritePolicy::opAsk
                          ? QStringLiteral("kept, %1 stands at its name").arg(stands)
                      : answer == TPromptResult::prClosed
                          ? QStringLiteral("kept, the question was not answered")
                          : QStringLiteral("kept, as chosen");
    break;
  }
  return conflict;
}

// An answer for all stands for every later question.
TPromptResult TRestoreJob::Ask(const QString& question) {
  if (forAll_)
    return *forAll_;
  const TPromptResult answer =
      Prompts().Confirm(question.toStdString(), platform::TPromptButtons::pbOverwriteKeepKeepBoth);
  if (ForAll(answer))
    forAll_ = answer;
  return answer;
}

// The conflict counts once the entry is done: one that failed is left out instead.
void TRestoreJob::EntryDone(const WideString& name) {
  if (conflict_ && !LeftOut(Qt(name)))
    conflicts_ << *conflict_;
  conflict_.reset();
  ++cursor_;
}

} // namespace vorlune::jobs
