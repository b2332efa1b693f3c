// The archiver's event types. Every event receives the component first; reference
// parameters are answers the handler may change. Names reach handlers with native
// separators.
#pragma once

#include "archiver/types.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vorlune {

class TVZBaseArchiver;

using TVZFileProgressEvent = std::function<void(TVZBaseArchiver* Sender, const WideString& FileName,
                                                double Progress, TVZProcessOperation Operation,
                                                TVZProgressPhase ProgressPhase, bool& Cancel)>;
using TVZProgressEvent =
    std::function<void(TVZBaseArchiver* Sender, double Progress, TVZProcessOperation Operation,
                       TVZProgressPhase ProgressPhase, bool& Cancel)>;
using TVZCopyTempFileProgressEvent = std::function<void(
    TVZBaseArchiver* Sender, double Progress, TVZProgressPhase ProgressPhase, bool& Cancel)>;
using TVZConfirmOverwriteEvent =
    std::function<void(TVZBaseArchiver* Sender, const WideString& SourceFileName,
                       WideString& DestFileName, bool& Confirm)>;
using TVZConfirmProcessFileEvent =
    std::function<void(TVZBaseArchiver* Sender, const WideString& FileName,
                       TVZProcessOperation Operation, bool& Confirm)>;
using TNotifyEvent = std::function<void(TVZBaseArchiver* Sender)>;
using TVZOnPasswordEvent = std::function<void(TVZBaseArchiver* Sender, const WideString& FileName,
                                              std::string& NewPassword, bool& SkipFile)>;
using TVZProcessFileFailureEvent =
    std::function<void(TVZBaseArchiver* Sender, const WideString& FileName,
                       TVZProcessOperation Operation, std::int32_t NativeError,
                       std::int32_t ErrorCode, const WideString& ErrorMessage, TVZAction& Action)>;
using TVZOnRequestBlankVolumeEvent = std::function<void(
    TVZBaseArchiver* Sender, std::int32_t VolumeNumber, WideString& VolumeFileName, bool& Cancel)>;
using TVZOnRequestFirstVolumeEvent =
    std::function<void(TVZBaseArchiver* Sender, WideString& VolumeFileName, bool& Cancel)>;
using TVZOnRequestLastVolumeEvent =
    std::function<void(TVZBaseArchiver* Sender, WideString& VolumeFileName, bool& Cancel)>;
using TVZOnRequestMiddleVolumeEvent = std::function<void(
    TVZBaseArchiver* Sender, std::int32_t VolumeNumber, WideString& VolumeFileName, bool& Cancel)>;
using TVZOnDiskFullEvent = std::function<void(TVZBaseArchiver* Sender, std::int32_t VolumeNumber,
                                              const WideString& VolumeFileName, bool& Cancel)>;
using TVZOnStoreFileEvent =
    std::function<void(TVZBaseArchiver* Sender, WideString& FileName, std::uint32_t& FileAttr,
                       std::string& Comment, const WideString& OriginalFileName)>;
// What the component did or left alone on its own account, in one line: a rollback of an
// interrupted update, a journal discarded, a file at a journal's name that is none of ours.
using TVZNoticeEvent = std::function<void(TVZBaseArchiver* Sender, const WideString& Message)>;
using TVZOnExtractFileEvent =
    std::function<void(TVZBaseArchiver* Sender, WideString& FileName, std::uint32_t& FileAttr,
                       const std::string& Comment)>;

} // namespace vorlune
