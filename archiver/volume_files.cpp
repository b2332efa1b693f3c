// The volume files of an archive: which file is the archive stream, how a volume is asked
// for and opened or created, and the final name of the last volume.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"

namespace vorlune {

namespace {

// A blank volume must offer more than this.
constexpr std::int64_t MinVolumeFree = 65536;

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
      // Disks cannot be labelled here: the label "pkback# 001" of other systems is left out.
      SetArchiveStream(name, platform::fmCreate);
      return;
    }
    DoDiskFull(request.Number, name, cancel);
    if (cancel)
      throw EVZException(neVolumeCancelled, this);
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
