// The event dispatchers of the archiver and the default prompts they show when no handler
// is assigned.
#include "archiver/archiver.h"
#include "platform/filesystem.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"

namespace vorlune {

using platform::Format;
using platform::PromptService;
using platform::TPromptButtons;
using platform::TPromptResult;

namespace {

// Stored names use '/'; handlers see the platform's separator.
WideString ToNativeSeparators(const WideString& name) {
  return platform::ReplaceChar(name, u'/', platform::PathDelim);
}

// A handler may answer with either separator; a stored name must hold '/' only.
WideString ToStoredSeparators(const WideString& name) {
  return platform::ReplaceChar(platform::ReplaceChar(name, platform::PathDelim, u'/'), u'\\', u'/');
}

// Asks with OK and Cancel; true when the answer was not OK.
bool CancelledAt(const std::string& text) {
  return PromptService().Confirm(text, TPromptButtons::pbOkCancel) != TPromptResult::prOk;
}

TVZAction ActionOf(TPromptResult answer) {
  switch (answer) {
  case TPromptResult::prRetry:
    return fxaRetry;
  case TPromptResult::prIgnore:
    return fxaIgnore;
  default:
    return fxaAbort;
  }
}

} // namespace

void TVZBaseArchiver::DoOverallProgress(double Progress, TVZProcessOperation Operation,
                                        TVZProgressPhase ProgressPhase, bool& Cancel) {
  if (OnOverallProgress)
    OnOverallProgress(this, Progress, Operation, ProgressPhase, Cancel);
  else
    Cancel = false;
}

void TVZBaseArchiver::DoFileProgress(const WideString& FileName, double Progress,
                                     TVZProcessOperation Operation, TVZProgressPhase ProgressPhase,
                                     bool& Cancel) {
  if (OnFileProgress)
    OnFileProgress(this, ToNativeSeparators(FileName), Progress, Operation, ProgressPhase, Cancel);
  else
    Cancel = false;
}

void TVZBaseArchiver::DoCopyTempFileProgress(double Progress, TVZProgressPhase ProgressPhase,
                                             bool& Cancel) {
  Cancel = false;
  if (OnCopyTempFileProgress)
    OnCopyTempFileProgress(this, Progress, ProgressPhase, Cancel);
}

void TVZBaseArchiver::DoConfirmOverwrite(const WideString& SourceFileName, WideString& DestFileName,
                                         bool& Confirm) {
  if (OnConfirmOverwrite) {
    OnConfirmOverwrite(this, SourceFileName, DestFileName, Confirm);
    return;
  }
  Confirm = false;
  std::string text = Format("Overwrite file \"%s\" with \"%s\"", {DestFileName, SourceFileName});
  switch (PromptService().Confirm(text, TPromptButtons::pbYesNoNoToAllYesToAll)) {
  case TPromptResult::prYes:
    Confirm = true;
    break;
  case TPromptResult::prNoToAll:
    Options().OverwriteMode = omNever;
    break;
  case TPromptResult::prYesToAll:
    Confirm = true;
    Options().OverwriteMode = omAlways;
    break;
  default:
    break;
  }
}

void TVZBaseArchiver::DoConfirmProcessFile(const WideString& FileName,
                                           TVZProcessOperation Operation, bool& Confirm) {
  Confirm = true;
  if (OnConfirmProcessFile)
    OnConfirmProcessFile(this, FileName, Operation, Confirm);
}

void TVZBaseArchiver::DoPassword(const WideString& FileName, std::string& NewPassword,
                                 bool& SkipFile) {
  if (OnPassword) {
    OnPassword(this, FileName, NewPassword, SkipFile);
    return;
  }
  std::string answer;
  if (platform::AskPassword(Format("Password for \"%s\"", {FileName}),
                            "Enter password: ", answer)) {
    NewPassword = answer;
    SkipFile = false;
  } else {
    SkipFile = true;
  }
}

void TVZBaseArchiver::DoProcessFileFailure(const WideString& FileName,
                                           TVZProcessOperation Operation, std::int32_t NativeError,
                                           std::int32_t ErrorCode, const WideString& ErrorMessage,
                                           TVZAction& Action) {
  Action = fxaIgnore;
  if (OnProcessFileFailure) {
    OnProcessFileFailure(this, FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
    return;
  }
  if (NativeError == neVolumeCancelled) {
    Action = fxaAbort;
  } else if (NativeError == neNameTooLong) {
    Action = ActionOf(
        PromptService().Confirm(platform::WideToUtf8(ErrorMessage), TPromptButtons::pbAbortIgnore));
  } else {
    std::string text = Format("%s. File processing error, possibly disk is full", {ErrorMessage});
    Action = ActionOf(PromptService().Confirm(text, TPromptButtons::pbAbortRetryIgnore));
  }
}

void TVZBaseArchiver::DoRequestBlankVolume(std::int32_t VolumeNumber, WideString& VolumeFileName,
                                           bool& Cancel) {
  if (VolumeNumber < 0)
    VolumeNumber = 0;
  VolumeFileName = this->VolumeFileName(VolumeFileName, VolumeNumber, false);
  Cancel = false;
  if (OnRequestBlankVolume)
    OnRequestBlankVolume(this, VolumeNumber + 1, VolumeFileName, Cancel);
  else if (SpanningMode() == smSpanning)
    Cancel =
        CancelledAt(Format("Please insert a blank disk #%d", {std::int64_t{VolumeNumber} + 1}));
}

void TVZBaseArchiver::DoRequestFirstVolume(WideString& VolumeFileName, bool& Cancel) {
  const WideString original = VolumeFileName;
  Cancel = false;
  if (OnRequestFirstVolume) {
    VolumeFileName = this->VolumeFileName(original, 0, false);
    OnRequestFirstVolume(this, VolumeFileName, Cancel);
    return;
  }
  VolumeFileName = this->VolumeFileName(original, 0, true);
  if (SpanningMode() == smSpanning) {
    Cancel = CancelledAt("Please insert the first disk");
    VolumeFileName = this->VolumeFileName(original, 0, true);
  } else {
    Cancel = !platform::FileExists(VolumeFileName) && OpenMode() != OpenModeCreate;
  }
}

void TVZBaseArchiver::DoRequestLastVolume(WideString& VolumeFileName, bool& Cancel) {
  VolumeFileName = this->VolumeFileName(VolumeFileName, -1, true);
  Cancel = false;
  if (OnRequestLastVolume) {
    OnRequestLastVolume(this, VolumeFileName, Cancel);
  } else if (SpanningMode() == smSpanning) {
    Cancel = CancelledAt("Please insert the last disk");
    while (!Cancel && !platform::FileExists(VolumeFileName))
      Cancel = CancelledAt(Format("File '%s' not found on inserted disk. Please insert last "
                                  "disk with required file",
                                  {VolumeFileName}));
  } else {
    Cancel = !platform::FileExists(VolumeFileName);
  }
}

void TVZBaseArchiver::DoRequestMiddleVolume(std::int32_t VolumeNumber, WideString& VolumeFileName,
                                            bool& Cancel) {
  const WideString original = VolumeFileName;
  Cancel = false;
  if (OnRequestMiddleVolume) {
    VolumeFileName = this->VolumeFileName(original, VolumeNumber, false);
    OnRequestMiddleVolume(this, VolumeNumber + 1, VolumeFileName, Cancel);
    return;
  }
  VolumeFileName = this->VolumeFileName(original, VolumeNumber, true);
  if (SpanningMode() == smSpanning)
    Cancel = CancelledAt(Format("Please insert disk #%d", {std::int64_t{VolumeNumber} + 1}));
  else
    Cancel = !platform::FileExists(VolumeFileName);
  VolumeFileName = this->VolumeFileName(original, VolumeNumber, true);
}

void TVZBaseArchiver::DoDiskFull(std::int32_t VolumeNumber, const WideString& VolumeFileName,
                                 bool& Cancel) {
  Cancel = false;
  if (OnDiskFull) {
    OnDiskFull(this, VolumeNumber + 1, VolumeFileName, Cancel);
    return;
  }
  if (SpanningMode() != smSpanning) {
    Cancel = true;
    return;
  }
  TVZVolumeNumberInfo volume;
  volume.SetNumber(VolumeNumber);
  std::int64_t limit = VolumeSizeLimit(volume, SpanningOptions());
  std::int64_t available = platform::DiskFree(VolumeFileName);
  Cancel = CancelledAt(Format("Disk is full. Required free space: %d bytes, but available only: "
                              "%d bytes. Clean the disk or find another blank disk",
                              {limit, available}));
}

bool TVZBaseArchiver::AsksOnDiskFull() const {
  return OnDiskFull || SpanningMode() == smSpanning;
}

void TVZBaseArchiver::DoStoreFile(WideString& FileName, std::uint32_t& FileAttr,
                                  std::string& Comment, const WideString& OriginalFileName) {
  if (!OnStoreFile)
    return;
  FileName = ToNativeSeparators(FileName);
  OnStoreFile(this, FileName, FileAttr, Comment, OriginalFileName);
  FileName = ToStoredSeparators(FileName);
}

void TVZBaseArchiver::DoExtractFile(WideString& FileName, std::uint32_t& FileAttr,
                                    const std::string& Comment) {
  FileName = ToNativeSeparators(FileName);
  if (OnExtractFile)
    OnExtractFile(this, FileName, FileAttr, Comment);
}

void TVZBaseArchiver::DoAfterOpen() {
  if (AfterOpen)
    AfterOpen(this);
}

void TVZBaseArchiver::DoNotice(const WideString& Message) {
  if (OnNotice)
    OnNotice(this, Message);
}

} // namespace vorlune
