// What the backup and the restore job share: their own archiver with its handlers, the
// listener they report to, the user's cancel, and what went wrong in a run.
#pragma once

#include "jobs/backup_archiver.h"
#include "jobs/remote_copy.h"
#include "platform/prompt_service.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <set>
#include <utility>

namespace vorlune::jobs {

// How a run ended.
enum class TRunStatus { rsOk, rsFailed, rsCancelled };

// Who answers the archiver's questions during a run.
enum class TRunMode {
  rmInteractive, // the user, through the process's prompt service
  rmUnattended,  // nobody: every question is answered as a box closed without a choice
  // Nobody either, but a file that fails is left out with its reason and the run goes on:
  // for a restore, where every other file is still worth having.
  rmLeaveOut,
};

// What a running job tells whoever watches it. Every member may be empty. The calls come
// from inside the run; a watcher may let the user's events through (the run's own Cancel
// is read at the next event).
struct TJobListener {
  // Files found so far while the job looks for them.
  std::function<void(int found)> Searching;
  // The whole operation: ppStart, then ppProcess with the percentage, then ppEnd.
  std::function<void(double progress, TVZProgressPhase phase)> OverallProgress;
  // The current file (native separators) and its percentage.
  std::function<void(const QString& name, double progress)> FileProgress;
  // The archive goes to `remoteFile`: rclone's latest statistics.
  std::function<void(const QString& remoteFile, const TRemoteProgress& progress)> Copying;
  // The run has ended, however it ended.
  std::function<void()> Finished;
};

// How far the running operation is: the current entry's number among all of it, and the
// bytes of entry data done.
struct TRunCounts {
  bool Testing = false; // the entries are read back and checked, not written
  int File = 0;
  int Files = 0;
  std::int64_t DoneBytes = 0;
  std::int64_t TotalBytes = 0;
};

class TArchiveJob {
public:
  TArchiveJob();
  virtual ~TArchiveJob() = default;
  TArchiveJob(const TArchiveJob&) = delete;
  TArchiveJob& operator=(const TArchiveJob&) = delete;

  TJobListener Listener;

  // A run is going.
  bool Running() const { return running_; }
  // Where the running operation stands; each operation (writing, then verifying) counts anew.
  const TRunCounts& Counts() const { return counts_; }
  // The user's cancel: the running operation stops at its next event. Does nothing outside
  // a run.
  void Cancel();

protected:
  // Starts a run: forgets what the last one found and chooses who is asked.
  void BeginRun(TRunMode mode);
  // Starts the run's operation again: forgets what the attempt before found, not who is asked
  // nor the user's cancel.
  void RetryRun();
  // The medium refused a write of the run: no room, or a file too large for it.
  bool OutOfSpace() const { return outOfSpace_; }
  // Ends a run and tells the listener.
  void EndRun();
  // The user cancelled this run.
  bool CancelledByUser() const { return cancelled_; }
  // Why this run cannot be complete (a full disk, a file failure answered Abort); empty
  // while nothing stops it.
  const QString& Failure() const { return failure_; }
  void SetFailure(const QString& failure);
  // Entries left out or failed, with the reason, one a line.
  const QStringList& Problems() const { return problems_; }
  // Entries written or extracted whole.
  int Completed() const { return completed_; }
  // File failures answered Ignore.
  int Skipped() const { return skipped_; }
  // `name` (as the engine shows it) failed or was left out in this run.
  bool LeftOut(const QString& name) const { return failedNames_.contains(name); }
  // Records that `name` did not come out, and why.
  void NoteProblem(const QString& name, const QString& reason);
  platform::TPromptService& Prompts();
  // Tests every entry of the open archive without asking anybody. Returns the first entry that
  // fails with the reason; empty when all pass or the test was cancelled. With `all` the test
  // goes on past a failure, and FailedTests names every entry that failed.
  QString TestEntries(bool all = false);
  // The entries that failed the last TestEntries, as the engine names them, with the reasons.
  const QList<std::pair<QString, QString>>& FailedTests() const { return failedTests_; }

  TBackupArchiver archiver_;

private:
  void ConnectArchiver();
  void CountOperation(TVZProcessOperation operation);
  bool StopRequested() const { return cancelled_ || !failure_.isEmpty(); }
  void FoundFile(TVZProcessOperation operation);
  void FileFailure(const WideString& name, TVZProcessOperation operation, std::int32_t nativeError,
                   const WideString& message, TVZAction& action);
  void AskPassword(const WideString& name, std::string& password, bool& skip);

  // Read by the run on its worker thread, set from the thread that watches it.
  std::atomic<bool> running_ = false;
  std::atomic<bool> cancelled_ = false;
  bool outOfSpace_ = false;
  bool testing_ = false;
  bool testingAll_ = false;
  QString testFailure_;
  QList<std::pair<QString, QString>> failedTests_;
  TRunMode mode_ = TRunMode::rmInteractive;
  platform::TSilentPromptService silent_;
  QString failure_;
  QStringList problems_;
  std::set<QString> failedNames_;
  TRunCounts counts_;
  int found_ = 0;
  int completed_ = 0;
  int skipped_ = 0;
  WideString lastPasswordEntry_;
};

// Ends a run with a job-private exception when the user cancels while files are searched:
// the search itself has no way to stop.
struct TSearchCancelled {};

// `message` on one line: line breaks become blanks.
QString OneLine(const QString& message);
// Creates `directory` with its missing parents unless it exists; raises platform::Exception
// "Cannot create <directory>" with the system's reason otherwise.
void EnsureDirectory(const QString& directory);

} // namespace vorlune::jobs
