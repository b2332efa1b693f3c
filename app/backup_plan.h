// What the user wants backed up, where to and when: the typed form of the settings file,
// with the checks that keep a plan from costing a backup.
#pragma once

#include "jobs/backup_job.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <optional>
#include <vector>

namespace vorlune::app {

// The settings file's "Type" values.
enum class TSourceKind { skFile = 0, skDirectory = 1 };

// The retention slots, in the settings file's order ("Keep").
enum class TPeriod { pdSingle = 0, pdWeekday = 1, pdMonthDay = 2, pdYearDay = 3, pdForever = 4 };

// What the user sees for each period, in the order of TPeriod.
const QStringList& PeriodNames();
// What the slot of `period` gives, with the archive names it makes from `baseName` around
// `today`: "One archive per weekday, kept 7 days: Data-D-Mon.zip, Data-D-Tue.zip …".
QString PeriodExplanation(TPeriod period, const QString& baseName, const QDate& today);

// The part of a plan that a problem belongs to, so that a view can mark it.
enum class TPlanField {
  pfSourceKind,
  pfSource,
  pfExclusions,
  pfTarget,
  pfPeriod,
  pfDailyTime,
  pfRemote
};

struct TPlanProblem {
  TPlanField Field;
  QString Text; // a sentence that says what is wrong and what to do
};

struct BackupPlan {
  TSourceKind SourceKind = TSourceKind::skDirectory;
  QString SourceFile;
  QString SourceDirectory;
  // Folders backed up beside SourceDirectory in a directory backup; with any, each folder goes
  // below a top-level folder of its own name in the archive.
  QStringList MoreDirectories;
  // What a directory backup leaves out (beside the target folder, which is left out by
  // itself): masks with `*` or `?` as vzip's -x takes them, and paths of files or folders
  // below the source, relative to it or absolute.
  QStringList Exclusions;
  QString Target;
  TPeriod Period = TPeriod::pdMonthDay;
  bool Daily = false;
  // Null when the settings file holds no time of day.
  QTime DailyTime = QTime(0, 0);
  bool AutoMinimize = false;
  bool Verify = true;  // every entry of a new archive tested before it takes its slot
  bool CatchUp = true; // a daily run missed while the program did not run follows its start
  // Every entry encrypted with AES-256 under the password of the desktop's secret store.
  bool Encrypt = false;
  // The rclone folder that keeps a copy of every new archive ("remote:bucket/folder" or a
  // connection string); empty: none.
  QString Remote;
  // Minutes the copy may take before it is given up; 0: no limit.
  int RemoteTimeLimit = 0;
  // The entries of files unchanged since the newest good archive are copied from it.
  bool ReuseUnchanged = true;
  // At most this many archives of the plan, and this many megabytes of them (0 for no
  // limit): the oldest go after a good run.
  int KeepArchives = 0;
  int KeepMegabytes = 0;

  // Takes `path` as the source of the kind `asked`; when that is the plan's kind, the kind
  // follows what lies at the path (a folder chosen as the file to back up makes a directory
  // backup).
  void ChooseSource(const QString& path, TSourceKind asked);
  // The file or the directory of the plan's kind.
  QString Source() const;
  // SourceDirectory and MoreDirectories.
  QStringList Directories() const;
  // The archive base name the source gives.
  QString BaseName() const;
  // The folder that a backup of this plan restores into to put every entry back where it
  // came from: the source directory, or the folder of the source file; for several folders,
  // the folder that holds them all when each is stored under its own name. Empty when no
  // one folder does.
  QString RestoreLocation() const;
  // Every problem of the plan, in the order of its fields; empty when it can run and be
  // scheduled. Looks at the file system to tell a file from a directory.
  std::vector<TPlanProblem> Problems() const;
  // The problems that keep a backup from running (the daily time does not).
  std::vector<TPlanProblem> RunProblems() const;
  // Whether the target folder lies inside the source directory, so that the search leaves it
  // out.
  bool TargetInsideSource() const;
  // Why Exclusions cannot be applied: entries that are neither a mask nor below the source
  // directory. Empty when they can.
  QString ExclusionRefusal() const;
  // The engine's exclusion masks that Exclusions gives; an entry that Problems() refuses
  // gives none.
  QStringList ExclusionMasks() const;
  // What the backup job is given.
  jobs::TBackupInputs Inputs() const;

  bool operator==(const BackupPlan&) const = default;
};

// Why `remote` cannot be kept in the settings file: a connection string that carries a
// password, a key or a token, which every local user could read there and in the process
// list. Empty when it can.
QString RemoteRefusal(const QString& remote);

// The problems of `problems` that belong to `field`, one a line.
QString ProblemsOf(const std::vector<TPlanProblem>& problems, TPlanField field);

// The exclusions as the settings file and the window write them, separated by ';', and back
// (blanks around an entry and empty entries dropped).
QString ExclusionsText(const QStringList& exclusions);
QStringList ExclusionsOf(const QString& text);

// What is at `path`: a file, a directory, or nothing.
std::optional<TSourceKind> KindAt(const QString& path);

// Reads the plan from the settings file (section "Backup"); a missing file or key gives the
// default of the field. An old "Keep=-1" (free text in the period box) is the single slot it
// always gave; a value outside the lists is kept, and Problems() names it.
BackupPlan LoadPlan(const QString& iniFileName);
// Writes every key of the plan into the settings file at once: the file is written whole
// beside itself, flushed to disk and renamed over the old one, so that a crash leaves the
// old file or the new one. Other keys and sections stay. Raises platform::EOSError with the
// path when the file or its folder cannot be written.
void SavePlan(const QString& iniFileName, const BackupPlan& plan);

// A time in the locale's long time format, and back; "HH:mm:ss" and "HH:mm" are read under
// every locale. Nothing when the text does not parse.
QString TimeToText(const QTime& time, const QLocale& locale = QLocale());
std::optional<QTime> TextToTime(const QString& text, const QLocale& locale = QLocale());

} // namespace vorlune::app
