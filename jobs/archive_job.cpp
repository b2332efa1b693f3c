#include "jobs/archive_job.h"

#include "archiver/container/dir_manager.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"

#include <algorithm>
#include <cerrno>

namespace vorlune::jobs {

namespace {

QString Qt(const WideString& text) {
  return QString::fromStdU16String(text);
}

platform::TPromptResult Ask(platform::TPromptService& prompts, const QString& text,
                            platform::TPromptButtons buttons) {
  return prompts.Confirm(text.toStdString(), buttons);
}

TVZAction ActionOf(platform::TPromptResult answer) {
  switch (answer) {
  case platform::TPromptResult::prRetry:
    return fxaRetry;
  case platform::TPromptResult::prIgnore:
    return fxaIgnore;
  default:
    return fxaAbort;
  }
}

} // namespace

QString OneLine(const QString& message) {
  QString line = message;
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  line.replace(u'\n', u' ');
  line.replace(u'\r', u' ');
  return line.simplified();
}

void EnsureDirectory(const QString& directory) {
  const platform::WideString path = directory.toStdU16String();
  if (platform::DirectoryExists(path))
    return;
  errno = 0;
  if (!platform::ForceDirectories(path)) {
    const int error = errno;
    throw platform::Exception("Cannot create " + directory.toStdString() +
                              (error ? ": " + platform::SystemMessage(error) : std::string()));
  }
}

TArchiveJob::TArchiveJob() {
  ConnectArchiver();
}

void TArchiveJob::Cancel() {
  if (running_)
    cancelled_ = true;
}

void TArchiveJob::BeginRun(TRunMode mode) {
  running_ = true;
  cancelled_ = false;
  mode_ = mode;
  RetryRun();
}

void TArchiveJob::RetryRun() {
  outOfSpace_ = false;
  failure_.clear();
  problems_.clear();
  failedNames_.clear();
  counts_ = TRunCounts{};
  found_ = 0;
  completed_ = 0;
  skipped_ = 0;
  lastPasswordEntry_.clear();
}

void TArchiveJob::EndRun() {
  running_ = false;
  if (Listener.Finished)
    Listener.Finished();
}

void TArchiveJob::SetFailure(const QString& failure) {
  if (failure_.isEmpty())
    failure_ = OneLine(failure);
}

platform::TPromptService& TArchiveJob::Prompts() {
  if (mode_ != TRunMode::rmInteractive)
    return silent_;
  return platform::PromptService();
}

QString TArchiveJob::TestEntries(bool all) {
  testing_ = true;
  testingAll_ = all;
  testFailure_.clear();
  failedTests_.clear();
  try {
    archiver_.TestFiles(u"*.*", AnyEntryAttributes, {});
  } catch (const std::exception& error) {
    testFailure_ = OneLine(QString::fromStdString(error.what()));
  }
  testing_ = false;
  return testFailure_;
}

void TArchiveJob::ConnectArchiver() {
  archiver_.OnOverallProgress = [this](TVZBaseArchiver*, double progress,
                                       TVZProcessOperation operation, TVZProgressPhase phase,
                                       bool& cancel) {
    if (phase == ppStart)
      CountOperation(operation);
    else
      counts_.DoneBytes = static_cast<std::int64_t>(progress / 100.0 * counts_.TotalBytes);
    if (Listener.OverallProgress)
      Listener.OverallProgress(progress, phase);
    cancel = StopRequested();
  };
  archiver_.OnFileProgress = [this](TVZBaseArchiver*, const WideString& name, double progress,
                                    TVZProcessOperation, TVZProgressPhase phase, bool& cancel) {
    if (phase == ppStart)
      counts_.File = std::min(counts_.File + 1, counts_.Files);
    if (Listener.FileProgress)
      Listener.FileProgress(Qt(name), progress);
    if (phase == ppEnd && !testing_ && !failedNames_.contains(Qt(name)))
      ++completed_;
    cancel = StopRequested();
  };
  archiver_.OnConfirmProcessFile = [this](TVZBaseArchiver*, const WideString&,
                                          TVZProcessOperation operation,
                                          bool&) { FoundFile(operation); };
  archiver_.OnDiskFull = [this](TVZBaseArchiver*, std::int32_t, const WideString& name,
                                bool& cancel) {
    const int error = platform::LastShortWriteError();
    outOfSpace_ = true;
    SetFailure(QString::fromStdString(
        platform::EOSError("Cannot write file", platform::WideToUtf8(name), error ? error : ENOSPC)
            .what()));
    cancel = true;
  };
  archiver_.OnProcessFileFailure =
      [this](TVZBaseArchiver*, const WideString& name, TVZProcessOperation operation,
             std::int32_t nativeError, std::int32_t, const WideString& message,
             TVZAction& action) { FileFailure(name, operation, nativeError, message, action); };
  archiver_.OnPassword = [this](TVZBaseArchiver*, const WideString& name, std::string& password,
                                bool& skip) { AskPassword(name, password, skip); };
}

// An update counts the items it writes, an extraction or a test those it selected.
void TArchiveJob::CountOperation(TVZProcessOperation operation) {
  const bool reads = operation == poExtract || operation == poTest;
  counts_ = TRunCounts{};
  counts_.Testing = operation == poTest;
  const TVZDirManager* catalogue = archiver_.DirManager();
  if (!catalogue)
    return;
  for (std::int32_t i = 0; i < catalogue->Items.Count(); ++i) {
    const TDirItem& item = catalogue->Items.ItemAt(i);
    if (reads ? item.Tagged : item.Pending) {
      ++counts_.Files;
      counts_.TotalBytes += static_cast<std::int64_t>(item.UncompressedSize());
    }
  }
}

// Found files are counted for the watcher; a cancel while searching ends the run here.
void TArchiveJob::FoundFile(TVZProcessOperation operation) {
  if (operation != poAdd)
    return;
  ++found_;
  if (Listener.Searching)
    Listener.Searching(found_);
  if (StopRequested())
    throw TSearchCancelled{};
}

void TArchiveJob::FileFailure(const WideString& name, TVZProcessOperation operation,
                              std::int32_t nativeError, const WideString& message,
                              TVZAction& action) {
  if (testing_) {
    if (testFailure_.isEmpty())
      testFailure_ = Qt(name) + ": " + OneLine(Qt(message));
    failedTests_.append({Qt(name), OneLine(Qt(message))});
    action = testingAll_ ? fxaIgnore : fxaAbort;
    return;
  }
  QString reason = OneLine(Qt(message));
  const std::string problem = operation == poAdd ? platform::ReadProblem(name) : std::string();
  // The engine's message may carry the system's reason already.
  if (!problem.empty() && !reason.endsWith(QString::fromStdString(problem)))
    reason += ". " + QString::fromStdString(problem);
  if (nativeError == neVolumeCancelled) {
    action = fxaAbort;
  } else if (mode_ == TRunMode::rmLeaveOut) {
    action = fxaIgnore;
  } else if (nativeError == neNameTooLong) {
    action = ActionOf(Ask(Prompts(), reason, platform::TPromptButtons::pbAbortIgnore));
  } else {
    // Without a reason of the system's, the engine's own guess stands.
    const QString text =
        problem.empty() ? reason + ". File processing error, possibly disk is full" : reason;
    action = ActionOf(Ask(Prompts(), text, platform::TPromptButtons::pbAbortRetryIgnore));
  }
  if (action == fxaRetry)
    return;
  NoteProblem(Qt(name), reason);
  if (action == fxaIgnore)
    ++skipped_;
  else
    SetFailure(reason);
}

void TArchiveJob::AskPassword(const WideString& name, std::string& password, bool& skip) {
  // The job's own archives are written without a password: an entry that asks for one is
  // damaged, and skipping it must not let the test pass.
  if (testing_) {
    if (testFailure_.isEmpty())
      testFailure_ = Qt(name) + ": the entry says it is encrypted";
    failedTests_.append({Qt(name), QStringLiteral("the entry says it is encrypted")});
    skip = true;
    return;
  }
  // A password given before the run (the one kept in the secret store) that the first
  // encrypted entry refuses is wrong as plainly as one the user typed twice.
  const bool givenRefused = lastPasswordEntry_.empty() && !archiver_.Password().empty();
  if (name == lastPasswordEntry_ || (givenRefused && mode_ == TRunMode::rmInteractive))
    Prompts().Inform("The password for \"" + platform::WideToUtf8(name) + "\" is wrong.");
  lastPasswordEntry_ = name;
  std::string answer;
  skip = !platform::AskPassword(Prompts(), "Password for \"" + platform::WideToUtf8(name) + "\"",
                                "Enter password: ", answer);
  // Nobody to ask: a password given before the run has been tried and refused.
  const bool refused = mode_ != TRunMode::rmInteractive && !archiver_.Password().empty();
  if (skip)
    NoteProblem(Qt(name), refused ? QStringLiteral("the password is wrong")
                                  : QStringLiteral("no password was given"));
  else
    password = answer;
}

void TArchiveJob::NoteProblem(const QString& name, const QString& reason) {
  failedNames_.insert(name);
  problems_ << name + ": " + reason;
}

} // namespace vorlune::jobs
