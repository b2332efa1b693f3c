// The public operations of the archiver: opening, closing, and moving an open archive
// between memory and file.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

namespace vorlune {

namespace {

bool HasNamePart(const WideString& fileName) {
  return !platform::ExtractFileName(fileName).empty();
}

} // namespace

void TVZBaseArchiver::OpenArchive(std::uint16_t mode) {
  batchCommitted_ = false;
  if (!inMemory_ && !HasNamePart(fileName_))
    throw EVZException(10, this);
  if (mode != OpenModeCreate && !platform::FileExists(fileName_) && spanningMode_ != smSpanning &&
      !platform::IsRemovableDrive(fileName_))
    throw EVZException::CreateFmt(12, {fileName_}, this);
  if (mode != OpenModeCreate && inMemory_)
    throw EVZException(28, this);
  CloseArchive();
  openMode_ = mode;
  try {
    OpenOrCreate();
  } catch (...) {
    ReleaseArchive();
    throw;
  }
}

void TVZBaseArchiver::OpenArchive() {
  batchCommitted_ = false;
  if (!inMemory_ && !HasNamePart(fileName_))
    throw EVZException(9, this);
  std::uint16_t mode = OpenModeCreate;
  if (!inMemory_ && platform::FileExists(fileName_)) {
    try {
      platform::TFileStream probe(fileName_, OpenModeUpdate);
      mode = OpenModeUpdate;
    } catch (const platform::Exception&) {
      mode = OpenModeReadOnly;
    }
  }
  OpenArchive(mode);
}

void TVZBaseArchiver::CloseArchive() noexcept {
  if (active_) {
    try {
      if (archiveStream_ && archiveStream_->Size() == 0)
        dirManager_->WriteCatalogue();
    } catch (...) {
      // Closing never fails; whatever could not be written stays unwritten.
    }
    active_ = false;
  }
  ReleaseArchive();
}

void TVZBaseArchiver::SetActive(bool active) {
  if (active == active_)
    return;
  if (active)
    OpenArchive();
  else
    CloseArchive();
}

void TVZBaseArchiver::SetInMemory(bool value) {
  if (value == inMemory_)
    return;
  if (active_) {
    if (inMemory_) {
      MoveArchiveToFile();
    } else {
      CloseArchive();
      inMemory_ = true;
    }
    OpenArchive();
  }
  inMemory_ = value;
}

void TVZBaseArchiver::MoveArchiveToFile() {
  if (fileName_.empty())
    throw EVZException(29, this);
  // An empty archive is given its end record first, so that the file opens as an archive.
  if (archiveStream_->Size() == 0)
    dirManager_->WriteCatalogue();
  {
    platform::TFileStream file(fileName_, OpenModeCreate);
    archiveStream_->SetPosition(0);
    file.CopyFrom(*archiveStream_, archiveStream_->Size());
  }
  CloseArchive();
  inMemory_ = false;
}

void TVZBaseArchiver::ReleaseArchive() noexcept {
  dirManager_.reset();
  archiveStream_.reset();
}

} // namespace vorlune
