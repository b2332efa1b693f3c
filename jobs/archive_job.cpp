#include "jobs/archive_job.h"

#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"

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
  failure_.clear();
  problems_.clear();
  failedNames_.clear();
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
  if (mode_ == TRunMode::rmUnattended)
    return silent_;
  return platform::PromptService();
}

void TArchiveJob::ConnectArchiver() {
  archiver_.OnOverallProgress = [this](TVZBaseArchiver*, double progress, TVZProcessOperation,
                                       TVZProgressPhase phase, bool& cancel) {
    if (Listener.OverallProgress)
      Listener.OverallProgress(progress, phase);
    cancel = StopRequested();
  };
  archiver_.OnFileProgress = [this](TVZBaseArchiver*, const WideString& name, double progress,
                                    TVZProcessOperation, TVZProgressPhase phase, bool& cancel) {
    if (Listener.FileProgress)
      Listener.FileProgress(Qt(name), progress);
    if (phase == ppEnd && !failedNames_.contains(Qt(name)))
      ++completed_;
    cancel = StopRequested();
  };
  archiver_.OnConfirmProcessFile = [this](TVZBaseArchiver*, const WideString&,
                                          TVZProcessOperation operation,
                                          bool&) { FoundFile(operation); };
  archiver_.OnDiskFull = [this](TVZBaseArchiver*, std::int32_t, const WideString& name,
                                bool& cancel) {
    const int error = platform::LastShortWriteError();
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
  QString reason = OneLine(Qt(message));
  const std::string problem = operation == poAdd ? platform::ReadProblem(name) : std::string();
  if (!problem.empty())
    reason += ". " + QString::fromStdString(problem);
  if (nativeError == neVolumeCancelled) {
    action = fxaAbort;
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
  if (name == lastPasswordEntry_)
    Prompts().Inform("The password for \"" + platform::WideToUtf8(name) + "\" is wrong.");
  lastPasswordEntry_ = name;
  std::string answer;
  skip = !platform::AskPassword(Prompts(), "Password for \"" + platform::WideToUtf8(name) + "\"",
                                "Enter password: ", answer);
  if (skip)
    NoteProblem(Qt(name), QStringLiteral("no password was given"));
  else
    password = answer;
}

void TArchiveJob::NoteProblem(const QString& name, const QString& reason) {
  failedNames_.insert(name);
  problems_ << name + ": " + reason;
}

} // namespace vorlune::jobs
