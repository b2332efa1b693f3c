// One backup run: the configured file or tree archived under the name of its retention
// slot, and one record in the month's log.
#pragma once

#include "jobs/archive_job.h"
#include "jobs/backup_log.h"
#include "jobs/remote_copy.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vorlune::jobs {

// What the window holds for a run.
struct TBackupInputs {
  int typeIndex = 1; // 0 a file, anything else a directory
  QString sourceFile;
  QString sourceDirectory;
  // Folders archived beside sourceDirectory: then each folder's entries go below a top-level
  // folder of its own name (see TopFolderNames).
  QStringList moreDirectories;
  QString targetDirectory;
  QString baseName;
  int periodIndex = 2; // 0 to 4; -1, once free text, names the single slot as 0 does
  // Every entry of the new archive is tested before it takes the slot.
  bool verify = true;
  // Masks of files and folders left out of the search.
  QStringList exclusions;
  // Why the plan that gave these inputs cannot run, by checks of its own; empty when it can.
  QString refusal;
  // Every entry is encrypted with AES-256 under this password when it is not empty.
  std::string password;
  // The rclone folder that keeps a copy of each new archive; empty: none.
  QString remote;
  // How long the copy may take before it is given up; 0: no limit.
  int remoteTimeLimitMinutes = 0;
  // The entries of files unchanged since the newest good archive of the plan are copied from
  // it, not compressed again.
  bool reuse = true;
  // Limits of the plan's archives, 0 for none: above either, the oldest go after a good run
  // (never the newest good one), and a run that runs out of room removes the oldest and is
  // tried once more.
  int keepArchives = 0;
  qint64 keepBytes = 0;
};

// How a backup run ended.
struct TBackupOutcome {
  TRunStatus Status = TRunStatus::rsOk;
  // Why it failed, in one line; empty unless Status is rsFailed.
  QString Error;
  // Files left out because their failure was answered Ignore.
  int Skipped = 0;
  // A record of the run is in the log.
  bool Logged = false;
  // Where the archive was to be copied; empty when the plan has no remote or the local
  // backup did not succeed.
  QString CopyTo;
  // "OK, size and md5 match", "Failed", "Cancelled".
  QString CopyResult;
  // The archive took its slot here, but its copy did not reach the remote.
  bool NotOffsite = false;
  // Entries copied unchanged from the archive ReusedFrom.
  int Reused = 0;
  QString ReusedFrom;
};

// The suffix of the retention slot `periodIndex` for `date`: "-D-Mon", "-M-07", "-Y-03-07",
// "-A-11-03-07", or none. The day's abbreviation is the locale's without a trailing dot.
QString PeriodSuffix(int periodIndex, const QDate& date, const QLocale& locale = QLocale());
// Target directory, a separator unless it ends in one, base name, suffix and ".zip".
QString ArchiveFileName(const TBackupInputs& inputs, const QDate& date,
                        const QLocale& locale = QLocale());
// The base name of the archive: the window's, or "Backup" when that is empty (a source such
// as "/" or "/data/" gives none).
QString ArchiveBaseName(const TBackupInputs& inputs);
// Whether `fileName` is the part file of a slot of the archive base name `baseName`
// ("Data-M-07.zip.part", "Data.zip.part").
bool IsSlotPartFile(const QString& fileName, const QString& baseName);
// Whether `path` is the archive of a slot of the plan that `inputs` give: in its target
// folder, named by its base name and a slot's suffix.
bool IsSlotArchive(const QString& path, const TBackupInputs& inputs);
// The archives of the plan's slots that the logs below `logRoot` of the year up to `today`
// show whole, newest first: the last record that names each says OK (or Cancelled, which
// left it as it was), and the file is there. A part file, an archive whose last record says
// Failed, or one that no record names is never among them.
QStringList GoodArchives(const QString& logRoot, const TBackupInputs& inputs, const QDate& today);

class TBackupJob : public TArchiveJob {
public:
  using TClock = std::function<QDateTime()>;

  // The log lives below `logRoot` (Log/Vorlune/…); `now` gives the local date and time.
  TBackupJob(QString logRoot, TClock now);

  // Runs one backup. The archive is written beside the slot's archive as "<name>.part" and
  // replaces it only when it is complete, so a run that fails or is cancelled leaves the
  // previous backup as it was; nor does an empty source replace an archive that holds
  // entries. A definition that RefusalOf refuses writes no archive; an unattended run logs
  // why, unless no source is set. A log that cannot be opened ends the run unlogged. A
  // target folder inside the source is left out of the search. With a remote, the archive that
  // took its slot is then copied there (see TRemoteCopy::Upload); a copy that fails or is
  // cancelled makes the run Failed or Cancelled, and the local archive stays. Never raises.
  TBackupOutcome Run(const TBackupInputs& inputs, TRunMode mode);

  // The values of the current or last run.
  const QStringList& Exclusions() const { return exclusions_; }
  const QString& SourceDir() const { return sourceDir_; }
  const QString& SourceMask() const { return sourceMask_; }
  const QString& ZipFileName() const { return zipFileName_; }
  const QString& RunStampText() const { return runStamp_; }

private:
  TBackupOutcome RunLogged(const TBackupInputs& inputs, const QString& refusal);
  void SelectSource(const TBackupInputs& inputs);
  void CheckSource() const;
  void RemoveStaleParts(const TBackupInputs& inputs) const;
  TBackupOutcome Archive(const QString& partFileName);
  // Removes the oldest archives of the plan while it holds more than the limits allow, or,
  // with `forRoom`, the oldest one; never the slot's archive, nor, with `forRoom`, the newest
  // good one by the log or the one this run copies from. Each removal is noted for the log. Returns
  // how many went.
  int RemoveOldArchives(const TBackupInputs& inputs, const QDate& today, bool forRoom);
  // The newest good archive of the plan that opens whole; empty when there is none.
  QString ReuseSource(const TBackupInputs& inputs, const QDate& today);
  // Tests the part and gives it the slot; raises TEntriesFailed when entries fail their test
  // and may be compressed again, another exception for any other reason not to.
  bool TakeSlot(const QString& partFileName, bool repairable);
  // Compresses the entries of the part that failed their test again from their sources, each
  // noted in the log.
  void CompressAgain(const QString& partFileName, const QList<std::pair<QString, QString>>& failed);
  // The file that the stored name `name` was made from, with the base directory and the
  // prefix of the stored names of its folder.
  struct TEntrySource {
    QString BaseDir;
    QString Prefix;
    QString Path;
  };
  TEntrySource SourceOfEntry(const QString& name) const;
  void WritePart(const QString& partFileName, bool& created);
  void AddFolders(const TWideStrings& exclusions);
  bool Stopped();
  // Whether the part may take the slot: it reads back whole and, when so asked, every entry
  // tests clean. Raises why not; false when the user cancelled the test.
  bool CheckPart(const QString& partFileName, bool repairable = false);
  // Entries in the archive that the slot holds now; 0 when there is none or it is unreadable.
  std::int32_t EntriesInSlot();
  void CopyOffsite(const TBackupInputs& inputs, TBackupOutcome& outcome);
  void Append(const TBackupOutcome& outcome);

  QString logRoot_;
  TClock now_;
  QString sourceDir_;
  QString sourceMask_;
  QString sourcePath_; // the file or the directory that is backed up
  // A backup of several folders: each with its top-level folder name; empty for one source.
  QList<std::pair<QString, QString>> folders_;
  // What OnStoreFile puts before each stored name of the folder being searched.
  QString storePrefix_;
  QStringList exclusions_;
  QString zipFileName_;
  QString runStamp_;
  bool verify_ = true;
  std::string password_;
  QString reusedFrom_; // the archive whose entries this run copies; empty for none
  std::shared_ptr<TVZReuseArchive> reuseArchive_; // reusedFrom_, open
  int reused_ = 0;
  std::optional<TLogFile> logFile_;
  QStringList notes_; // what the engine said of the run's archives
  TRemoteCopy remote_;
};

// The directories of a directory backup: sourceDirectory, then moreDirectories.
QStringList SourceDirectories(const TBackupInputs& inputs);
// The top-level folder names of `directories` in an archive of several: each folder's own
// name ("root" for "/"); a name already taken, compared without regard to case, gets "-2",
// "-3" … in the order of the list.
QStringList TopFolderNames(const QStringList& directories);

// Why `inputs` cannot be run at all, the first of SourceRefusal, the plan's own refusal,
// TargetRefusal and PeriodRefusal; empty when they can.
QString RefusalOf(const TBackupInputs& inputs);
// Why the source cannot be backed up as its type says: none is set, the type is unknown, or
// the path names a directory for the type File or a file for the type Directory (which would
// put an archive with a lone directory entry, or none at all, into the slot). A source that
// is not there is no refusal: the run fails on it and says why.
QString SourceRefusal(const TBackupInputs& inputs);
// Why the target cannot take archives: none is set, or it names a file.
QString TargetRefusal(const TBackupInputs& inputs);
// Why the period names no slot.
QString PeriodRefusal(const TBackupInputs& inputs);
// Masks that keep the search of a directory source out of a target folder inside it: the
// folder itself when it lies below the source, the slots' archives and part files of the
// base name when it is the source. Empty when the target lies outside the source.
QStringList TargetExclusions(const TBackupInputs& inputs);

} // namespace vorlune::jobs
