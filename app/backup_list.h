// The backups that a plan's target folder holds, and archives the user adds, newest first,
// each with what the log recorded of its run: what the restore page offers to open.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace vorlune::app {

// What the log says of the run that wrote a backup.
enum class TLoggedResult { lrOk, lrFailed, lrNotLogged };

struct TBackupCopy {
  QString Path;
  QString Slot;      // "D-Mon", "M-07", "single", or "added" for one the user chose
  QDateTime Written; // when the run finished writing it; the log's stamp for a missing one
  qint64 Size = -1;  // -1 when it cannot be had
  int Entries = -1;  // -1 when the catalogue cannot be read
  TLoggedResult Result = TLoggedResult::lrNotLogged;
  QString Problem;     // why it cannot be opened; empty when it can
  bool Remote = false; // on the plan's remote, Path being its rclone path

  bool Readable() const { return Problem.isEmpty(); }
  // "OK", "Failed" or "not in the log".
  QString ResultText() const;
  // "remote" or "local".
  QString Where() const { return Remote ? QStringLiteral("remote") : QStringLiteral("local"); }
};

// The slot of `fileName` when it is an archive of a slot of the base name `baseName`
// ("Data-M-07.zip" gives "M-07", "Data.zip" gives "single"); empty otherwise.
QString SlotOfArchive(const QString& fileName, const QString& baseName);

// Every slot archive of `baseName` in `targetDirectory`, every archive of `added`, and every
// slot archive that the logs below `logRoot` record there but that is gone, newest first,
// each once. An archive that cannot be read is listed with its reason. Each backup takes
// the result of the latest logged run of its name that started before it was written.
QList<TBackupCopy> ListBackups(const QString& targetDirectory, const QString& baseName,
                               const QStringList& added, const QString& logRoot);

// The remote backups `remote` (as the remote's listing gives them) with what the logs below
// `logRoot` say of them: each takes the copy result of the latest run that copied to its path
// before it was written there, and the entry count of the archive among `local` that it is a
// copy of (the same slot, size and time, copied OK); -1 stays where none is known.
QList<TBackupCopy> WithLoggedCopies(QList<TBackupCopy> remote, const QString& logRoot,
                                    const QList<TBackupCopy>& local);

} // namespace vorlune::app
