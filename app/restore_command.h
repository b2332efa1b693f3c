// `vorlune --restore ARCHIVE --to DIR [--only MASK]... [--overwrite never|newer|always]`: a
// restore without any window, for a person recovering a machine or for a script. It takes no
// single-instance lock, so it runs beside the desktop program. ARCHIVE may be an rclone path
// ("remote:folder/Data-M-07.zip"): the backup is downloaded and checked first.
#pragma once

#include "jobs/restore_job.h"

#include <QStringList>
#include <cstdio>

namespace vorlune::app {

// How `vorlune --restore` ends.
enum TRestoreExitStatus {
  resComplete = 0,   // everything asked for came out or was kept by the policy
  resLeftOut = 1,    // entries were left out, or the restore stopped
  resUnreadable = 2, // the archive could not be read, or the command line not understood
};

// Whether the command line after the program's name asks for a restore: its first argument
// is "--restore".
bool IsRestoreCommand(const QStringList& arguments);

struct TRestoreCommand {
  jobs::TRestoreRequest Request;
  QString Error; // why the command line is not understood; empty when it is
};

// Reads the command line after the program's name. The policy is "newer" unless
// --overwrite names another; the password comes from VZIP_PASSWORD, else, for a backup that
// holds encrypted entries, from the secret store where the program keeps its backups'.
TRestoreCommand ParseRestoreCommand(const QStringList& arguments);

int RestoreExitStatus(const jobs::TRestoreOutcome& outcome);

// Runs the restore that `arguments` ask for, prints its summary to `out` (a command line
// that is not understood to `err`, with the usage) and returns the exit status. SIGINT and
// SIGTERM cancel the restore; the files that came out stay.
int RunRestoreCommand(const QStringList& arguments, std::FILE* out, std::FILE* err);

} // namespace vorlune::app
