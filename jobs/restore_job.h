// The restore page's run: every entry of an archive extracted below a directory.
#pragma once

#include "jobs/backup_archiver.h"

#include <QString>

namespace vorlune::jobs {

// Creates `targetDirectory` when missing, opens `archivePath` read-only, shows both paths,
// extracts every entry and says so. Errors pass to the caller; a restore that was
// cancelled, aborted or left entries out does not claim success.
void RunRestore(TBackupArchiver& archiver, const QString& archivePath,
                const QString& targetDirectory);

} // namespace vorlune::jobs
