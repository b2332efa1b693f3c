// The archiver as vzip drives it: the engine's default prompts stay in force (they go
// through the installed prompt service), while every entry that ends up skipped or failed
// is recorded for the report, and the progress events draw the progress line and turn
// Ctrl-C into a cancel.
#pragma once

#include "archiver/archiver.h"
#include "cli/progress_line.h"

#include <string>
#include <vector>

namespace vorlune::cli {

// An entry that was not processed, and why.
struct TEntryProblem {
  std::string Name; // UTF-8
  std::string Reason;
};

class TCommandArchiver : public TVZArchiver {
public:
  TCommandArchiver();

  // Draws the progress events on `progress` (none when null); it must outlive the
  // operations or be replaced first.
  void ShowProgressOn(TProgressLine* progress) { progress_ = progress; }

  // Entries skipped (declined password or overwrite) or failed and ignored, in order.
  const std::vector<TEntryProblem>& Problems() const { return problems_; }
  void AddProblem(std::string name, std::string reason);
  // Entries that TestFiles took up.
  std::int32_t Tested() const { return tested_; }
  // Entries and files that any operation took up so far.
  std::int32_t Processed() const { return processed_; }
  // The files that extraction finished, in order (directories aside, and entries that ended
  // skipped or failed).
  const std::vector<std::string>& Extracted() const { return extracted_; }
  // A failure answered with Abort stopped the operation; AbortMessage says which.
  bool Aborted() const { return aborted_; }
  const std::string& AbortMessage() const { return abortMessage_; }

  void DoConfirmOverwrite(const WideString& SourceFileName, WideString& DestFileName,
                          bool& Confirm) override;
  void DoPassword(const WideString& FileName, std::string& NewPassword, bool& SkipFile) override;
  void DoConfirmProcessFile(const WideString& FileName, TVZProcessOperation Operation,
                            bool& Confirm) override;
  void DoProcessFileFailure(const WideString& FileName, TVZProcessOperation Operation,
                            std::int32_t NativeError, std::int32_t ErrorCode,
                            const WideString& ErrorMessage, TVZAction& Action) override;

private:
  void NoteExtraction(const WideString& name, TVZProgressPhase phase, bool cancelled);

  TProgressLine* progress_ = nullptr;
  std::vector<TEntryProblem> problems_;
  std::size_t problemsBeforeEntry_ = 0;
  std::vector<std::string> extracted_;
  std::int32_t tested_ = 0;
  std::int32_t processed_ = 0;
  bool aborted_ = false;
  std::string abortMessage_;
};

} // namespace vorlune::cli
