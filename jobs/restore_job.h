// The restore page's run: every entry of an archive extracted below a directory, and a true
// account of what came out.
#pragma once

#include "jobs/archive_job.h"

#include <QString>
#include <QStringList>

namespace vorlune::jobs {

// How a restore ended.
struct TRestoreOutcome {
  TRunStatus Status = TRunStatus::rsOk;
  int Restored = 0; // entries extracted whole
  int Total = 0;    // entries in the archive
  // What is wrong with the archive's catalogue, one finding each; after a central directory
  // rebuilt from the local headers, entries may be missing from Total.
  QStringList Damage;
  // Entries left out or failed, each with its reason.
  QStringList Problems;
  // Why the restore could not run or stopped, in one line.
  QString Error;

  // What the user is told: the success text only when every entry came out of a sound
  // archive, otherwise the count and what was left out.
  QString Summary() const;
  bool Damaged() const { return !Damage.isEmpty(); }
};

class TRestoreJob : public TArchiveJob {
public:
  // Creates `targetDirectory` when missing, opens `archivePath` read-only, shows both paths,
  // and extracts every entry; the user is asked about failures and about passwords that
  // `password` (when given) does not answer. Never raises.
  TRestoreOutcome Run(const QString& archivePath, const QString& targetDirectory,
                      const std::string& password = {});

private:
  void Extract(const QString& archivePath, const QString& targetDirectory,
               TRestoreOutcome& outcome);
};

} // namespace vorlune::jobs
