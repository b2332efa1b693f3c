#include "cli/command_archiver.h"

#include "cli/interrupt.h"
#include "platform/paths.h"

namespace vorlune::cli {

TCommandArchiver::TCommandArchiver() {
  OnFileProgress = [this](TVZBaseArchiver*, const WideString& name, double percent,
                          TVZProcessOperation operation, TVZProgressPhase phase, bool& cancel) {
    if (operation == poExtract)
      NoteExtraction(name, phase, cancel);
    if (progress_)
      progress_->FileProgress(name, percent, phase);
    cancel = InterruptRequested();
  };
  OnOverallProgress = [this](TVZBaseArchiver*, double percent, TVZProcessOperation,
                             TVZProgressPhase phase, bool& cancel) {
    if (progress_)
      progress_->OverallProgress(percent, phase);
    cancel = InterruptRequested();
  };
}

// An entry that reached its end without a cancel and without a problem of its own is done.
void TCommandArchiver::NoteExtraction(const WideString& name, TVZProgressPhase phase,
                                      bool cancelled) {
  if (phase == ppStart)
    problemsBeforeEntry_ = problems_.size();
  else if (phase == ppEnd && !cancelled && problems_.size() == problemsBeforeEntry_ &&
           !name.ends_with(platform::PathDelim))
    extracted_.push_back(platform::WideToUtf8(name));
}

void TCommandArchiver::AddProblem(std::string name, std::string reason) {
  problems_.push_back({std::move(name), std::move(reason)});
}

void TCommandArchiver::DoConfirmOverwrite(const WideString& SourceFileName,
                                          WideString& DestFileName, bool& Confirm) {
  TVZArchiver::DoConfirmOverwrite(SourceFileName, DestFileName, Confirm);
  if (!Confirm)
    AddProblem(platform::WideToUtf8(DestFileName), "skipped, not overwritten");
}

void TCommandArchiver::DoPassword(const WideString& FileName, std::string& NewPassword,
                                  bool& SkipFile) {
  TVZArchiver::DoPassword(FileName, NewPassword, SkipFile);
  if (SkipFile)
    AddProblem(platform::WideToUtf8(FileName), "skipped, no password");
}

void TCommandArchiver::DoConfirmProcessFile(const WideString& FileName,
                                            TVZProcessOperation Operation, bool& Confirm) {
  TVZArchiver::DoConfirmProcessFile(FileName, Operation, Confirm);
  if (!Confirm)
    return;
  ++processed_;
  if (Operation == poTest)
    ++tested_;
}

// A test reports every damaged entry and goes on, asking nobody.
void TCommandArchiver::DoProcessFileFailure(const WideString& FileName,
                                            TVZProcessOperation Operation, std::int32_t NativeError,
                                            std::int32_t ErrorCode, const WideString& ErrorMessage,
                                            TVZAction& Action) {
  if (Operation == poTest) {
    Action = fxaIgnore;
    AddProblem(platform::WideToUtf8(FileName), platform::WideToUtf8(ErrorMessage));
    return;
  }
  TVZArchiver::DoProcessFileFailure(FileName, Operation, NativeError, ErrorCode, ErrorMessage,
                                    Action);
  if (Action == fxaIgnore) {
    AddProblem(platform::WideToUtf8(FileName), platform::WideToUtf8(ErrorMessage));
  } else if (Action == fxaAbort) {
    aborted_ = true;
    abortMessage_ = platform::WideToUtf8(FileName) + ": " + platform::WideToUtf8(ErrorMessage);
  }
}

} // namespace vorlune::cli
