#include "app/backup_list.h"

#include "app/archive_catalogue.h"
#include "jobs/backup_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <map>

namespace vorlune::app {

namespace {

using TRecordsByArchive = std::map<QString, QList<jobs::TLogRecord>>;

QString Clean(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The records of every monthly log below `logRoot`, by the archive they name, or with
// `copies` by the remote copy they name.
TRecordsByArchive LoggedRuns(const QString& logRoot, bool copies = false) {
  TRecordsByArchive runs;
  const QDir folder(QFileInfo(jobs::LogFileName(logRoot, QDate::currentDate())).absolutePath());
  static const QRegularExpression month(QStringLiteral("^Vorlune(\\d{4})(\\d{2})\\.log$"));
  for (const QString& name : folder.entryList({QStringLiteral("Vorlune*.log")}, QDir::Files)) {
    const QRegularExpressionMatch match = month.match(name);
    if (!match.hasMatch())
      continue;
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
      continue;
    // Stamps are read as of the month's last day, so that none of them is taken as future.
    const QDate first(match.captured(1).toInt(), match.captured(2).toInt(), 1);
    for (const jobs::TLogRecord& record : jobs::LogRecords(file.readAll(), first.addMonths(1))) {
      if (!copies)
        runs[Clean(record.ZipFileName)] << record;
      else if (!record.CopyTo.isEmpty())
        runs[record.CopyTo] << record;
    }
  }
  return runs;
}

// The latest run of `copy`'s archive that started before the archive was written: a run
// that failed after it left the archive of an earlier run in its slot, and a cancelled run
// writes nothing.
std::optional<jobs::TLogRecord> RunThatWrote(const TBackupCopy& copy,
                                             const TRecordsByArchive& runs) {
  const auto found = runs.find(copy.Remote ? copy.Path : Clean(copy.Path));
  if (found == runs.end())
    return std::nullopt;
  std::optional<jobs::TLogRecord> best;
  for (const jobs::TLogRecord& record : found->second)
    if (record.Status != jobs::StatusCancelled && record.Stamp <= copy.Written &&
        (!best || best->Stamp < record.Stamp))
      best = record;
  return best;
}

TBackupCopy Examine(const QString& path, const QString& slot) {
  TBackupCopy copy;
  copy.Path = path;
  copy.Slot = slot;
  const QFileInfo info(path);
  if (!info.exists()) {
    copy.Problem = QStringLiteral("The archive is missing.");
    return copy;
  }
  copy.Written = info.lastModified();
  copy.Size = info.size();
  try {
    copy.Entries = static_cast<int>(ReadCatalogue(path).Entries.size());
  } catch (const std::exception& error) {
    copy.Problem = QStringLiteral("The archive cannot be read: %1").arg(error.what());
  }
  return copy;
}

} // namespace

QString TBackupCopy::ResultText() const {
  switch (Result) {
  case TLoggedResult::lrOk:
    return jobs::StatusOk;
  case TLoggedResult::lrFailed:
    return jobs::StatusFailed;
  default:
    return QStringLiteral("not in the log");
  }
}

QString SlotOfArchive(const QString& fileName, const QString& baseName) {
  static const QRegularExpression slot(
      QStringLiteral("^(|-D-[^/]+|-M-\\d\\d|-Y-\\d\\d-\\d\\d|-A-\\d\\d-\\d\\d-\\d\\d)$"));
  static const QString extension = QStringLiteral(".zip");
  if (baseName.isEmpty() || !fileName.startsWith(baseName) || !fileName.endsWith(extension))
    return {};
  const qsizetype length = fileName.size() - baseName.size() - extension.size();
  if (length < 0)
    return {};
  const QString suffix = fileName.mid(baseName.size(), length);
  if (!slot.match(suffix).hasMatch())
    return {};
  return suffix.isEmpty() ? QStringLiteral("single") : suffix.mid(1);
}

QList<TBackupCopy> ListBackups(const QString& targetDirectory, const QString& baseName,
                               const QStringList& added, const QString& logRoot) {
  const TRecordsByArchive runs = LoggedRuns(logRoot);
  QList<TBackupCopy> copies;
  QStringList seen;
  const auto add = [&](const QString& path, const QString& slot) {
    const QString clean = Clean(path);
    if (seen.contains(clean))
      return;
    seen << clean;
    copies << Examine(clean, slot);
  };
  if (!targetDirectory.trimmed().isEmpty()) {
    const QDir target(targetDirectory);
    for (const QString& name : target.entryList({QStringLiteral("*.zip")}, QDir::Files))
      if (const QString slot = SlotOfArchive(name, baseName); !slot.isEmpty())
        add(target.filePath(name), slot);
    // A backup the log records in a slot of the plan but which is gone is said, not hidden.
    for (const auto& [path, records] : runs) {
      const QFileInfo info(path);
      const QString slot = SlotOfArchive(info.fileName(), baseName);
      if (!slot.isEmpty() && Clean(info.absolutePath()) == Clean(targetDirectory) && !info.exists())
        add(path, slot);
    }
  }
  for (const QString& path : added)
    add(path, QStringLiteral("added"));

  for (TBackupCopy& copy : copies) {
    if (!copy.Written.isValid()) {
      // A missing archive: when its latest run was is all that is known of it.
      if (const auto found = runs.find(copy.Path); found != runs.end() && !found->second.isEmpty())
        copy.Written =
            std::max_element(found->second.begin(), found->second.end(),
                             [](const auto& a, const auto& b) { return a.Stamp < b.Stamp; })
                ->Stamp;
    }
    if (copy.Written.isValid())
      if (const auto run = RunThatWrote(copy, runs))
        copy.Result = run->Status == jobs::StatusOk ? TLoggedResult::lrOk : TLoggedResult::lrFailed;
  }
  std::stable_sort(copies.begin(), copies.end(), [](const TBackupCopy& a, const TBackupCopy& b) {
    return a.Written > b.Written;
  });
  return copies;
}

// A copy's time on the remote is the local archive's where the remote keeps times, to the
// second at least; elsewhere it is the upload's, which still follows the run's start.
QList<TBackupCopy> WithLoggedCopies(QList<TBackupCopy> remote, const QString& logRoot,
                                    const QList<TBackupCopy>& local) {
  const TRecordsByArchive copies = LoggedRuns(logRoot, true);
  for (TBackupCopy& copy : remote) {
    if (!copy.Readable() || !copy.Written.isValid())
      continue;
    const std::optional<jobs::TLogRecord> run = RunThatWrote(copy, copies);
    if (!run)
      continue;
    const bool copied = run->CopyResult.startsWith(jobs::StatusOk);
    copy.Result = copied ? TLoggedResult::lrOk : TLoggedResult::lrFailed;
    for (const TBackupCopy& here : local)
      if (copied && here.Slot == copy.Slot && here.Readable() && here.Size == copy.Size &&
          std::abs(here.Written.secsTo(copy.Written)) <= 1)
        copy.Entries = here.Entries;
  }
  return remote;
}

} // namespace vorlune::app
