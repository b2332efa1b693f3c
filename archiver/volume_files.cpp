// The volume files of an archive: which file is the archive stream, how a volume is asked
// for and opened or created, and the final name of the last volume.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"

#include <cerrno>
#include <cstdio>

namespace vorlune {

namespace {

// A blank volume must offer more than this.
constexpr std::int64_t MinVolumeFree = 65536;

// The label of the disk of spanned volume `number` (counted from 1): "pkback# 001".
WideString VolumeLabel(std::int32_t number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.3d", number);
  return u"pkback# " + platform::Utf8ToWide(digits);
}

} // namespace

void TVZBaseArchiver::OpenVolumeFile(const TVZVolumeNumberInfo& request) {
  if (spanningMode_ == smNone) {
    if (!archiveStream_)
      SetArchiveStream(fileName_, openMode_ == OpenModeCreate ? platform::fmCreate : openMode_);
  } else if (openMode_ == OpenModeCreate) {
    CreateVolume(request);
  } else if (!volumeInfo_.SameVolume(request)) {
    OpenVolumeToRead(request);
  }
  volumeInfo_.Kind = request.Kind;
  volumeInfo_.Number = request.Number;
}

void TVZBaseArchiver::CreateVolume(const TVZVolumeNumberInfo& request) {
  SetArchiveStream(WideString(), 0);
  const std::int64_t limit = VolumeSizeLimit(request, spanningOptions_);
  for (;;) {
    WideString name = fileName_;
    bool cancel = false;
    DoRequestBlankVolume(request.Number, name, cancel);
    if (cancel)
      throw EVZException(neVolumeCancelled, this);
    const std::int64_t free = platform::DiskFree(name);
    if (free > MinVolumeFree && (limit <= 0 || spanningMode_ == smSplitting || free >= limit)) {
      SetArchiveStream(name, platform::fmCreate);
      // Where the system cannot label a disk, it keeps its label.
      if (spanningMode_ == smSpanning)
        platform::LabelVolume(name, VolumeLabel(request.Number + 1));
      return;
    }
    DoDiskFull(request.Number, name, cancel);
    // Nobody chose to stop: the set cannot go on, for the system's reason.
    if (cancel && !AsksOnDiskFull())
      throw platform::EOSError("Cannot create file", platform::WideToUtf8(name), ENOSPC);
    if (cancel)
      throw EVZException(neVolumeCancelled, this, TVZFailureReason::System(ENOSPC, name));
  }
}

void TVZBaseArchiver::OpenVolumeToRead(const TVZVolumeNumberInfo& request) {
  for (;;) {
    WideString name = fileName_;
    bool cancel = false;
    if (request.IsFirst())
      DoRequestFirstVolume(name, cancel);
    else if (request.IsLast())
      DoRequestLastVolume(name, cancel);
    else
      DoRequestMiddleVolume(request.Number, name, cancel);
    if (cancel)
      throw EVZException(neVolumeCancelled, this);
    name = platform::ExistingFileName(name);
    if (platform::FileExists(name)) {
      SetArchiveStream(name, openMode_);
      return;
    }
  }
}

void TVZBaseArchiver::FinishVolumes() {
  if (spanningMode_ == smNone || currentVolumeName_ == fileName_)
    return;
  const WideString last = VolumeFileName(fileName_, -1, false);
  if (currentVolumeName_ == last)
    return;
  const WideString current = currentVolumeName_;
  SetArchiveStream(WideString(), 0);
  platform::DeleteFile(last);
  platform::RenameFile(current, last);
  SetArchiveStream(last, OpenModeReopen);
}

void TVZBaseArchiver::SetArchiveStream(const WideString& name, std::uint16_t mode) {
  // One volume file is open at a time: the current one is closed before the next opens.
  archiveStream_.reset();
  if (!name.empty()) {
    archiveStream_ = std::make_unique<platform::TFileStream>(name, mode);
    currentVolumeName_ = name;
  }
  if (dirManager_ && !dirManager_->IsCustomStream)
    dirManager_->ArchiveStream = archiveStream_.get();
}

} // namespace vorlune
