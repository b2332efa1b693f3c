// The public operations of the archiver: opening, closing, and moving an open archive
// between memory and file.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/rollback_journal.h"
#include "archiver/select/disk_search.h"
#include "archiver/select/extraction.h"
#include "archiver/select/masks.h"
#include "archiver/write/update_pass.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

#include <cerrno>

namespace vorlune {

namespace {

bool HasNamePart(const WideString& fileName) {
  return !platform::ExtractFileName(fileName).empty();
}

// Why no archive file can be opened at `path`, in the system's words.
TVZFailureReason MissingArchiveReason(const WideString& path) {
  if (platform::DirectoryExists(path))
    return TVZFailureReason::System(EISDIR, path);
  const std::string problem = platform::ReadProblem(path);
  return problem.empty() ? TVZFailureReason::System(ENOENT, path)
                         : TVZFailureReason::Refusal(problem, path);
}

} // namespace

void TVZBaseArchiver::OpenArchive(std::uint16_t mode) {
  batchCommitted_ = false;
  if (!inMemory_ && !HasNamePart(fileName_))
    throw EVZException(neNoFileName, this);
  if (mode != OpenModeCreate && !platform::FileExists(fileName_) && spanningMode_ != smSpanning &&
      !platform::IsRemovableDrive(fileName_))
    throw EVZException::CreateFmt(neArchiveNotFound, {fileName_}, this,
                                  MissingArchiveReason(fileName_));
  if (mode != OpenModeCreate && inMemory_)
    throw EVZException(neOnlyNewInMemory, this);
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
    throw EVZException(neNoFileNameToOpen, this);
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
      CommitUpdate();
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

void TVZBaseArchiver::BeginUpdate() {
  if (spanningMode_ != smNone && batchCommitted_)
    throw EVZException(neMultipleBatches, nullptr);
  if (updateCount_ == 0) {
    SetActive(true);
    if ((openMode_ & 3) == 0)
      throw EVZException(neReadOnly, this);
    TVZDirArray& items = dirManager_->Items;
    for (std::int32_t i = 0; i < items.Count(); ++i) {
      items.ItemAt(i).Pending = false;
      items.ItemAt(i).SnapshotIndex = i;
    }
    dirManager_->BackupItems.Assign(items);
  }
  ++updateCount_;
}

void TVZBaseArchiver::EndUpdate() {
  if (updateCount_ <= 0)
    return;
  if (updateCount_ > 1) {
    --updateCount_;
    return;
  }
  batchCommitted_ = true;
  CommitUpdate();
  if (spanningMode_ != smNone && openMode_ == OpenModeCreate)
    openMode_ = OpenModeUpdate;
}

void TVZBaseArchiver::CancelUpdate() {
  if (updateCount_ <= 0)
    return;
  updateCount_ = 0;
  // Queued items that are never written would stand in the next pass as entries without
  // data; the catalogue goes back to where the batch began.
  if (dirManager_)
    dirManager_->Items.Assign(dirManager_->BackupItems);
}

void TVZBaseArchiver::AddFiles(const WideString& fileMask, std::int32_t searchAttr,
                               const WideString& exclusionMask) {
  AddFilesExcept(fileMask, searchAttr, TWideStrings{exclusionMask});
}

void TVZBaseArchiver::AddFilesExcept(const WideString& fileMask, std::int32_t searchAttr,
                                     const TWideStrings& exclusionMasks) {
  if (!active_)
    throw EVZException(neArchiveNotOpen, this);
  if (updateCount_ == 0 && dirManager_->Items.Count() > 0 && spanningMode_ != smNone)
    throw EVZException(neMultiVolumeOutsideBatch, this);
  TWideStrings exclusions;
  for (const WideString& mask : exclusionMasks)
    if (!mask.empty())
      exclusions.push_back(mask);
  exclusions.push_back(ResolvePath(WideString(), fileName_, effectiveBaseDir_));
  if (!currentVolumeName_.empty() && currentVolumeName_ != fileName_)
    exclusions.push_back(ResolvePath(WideString(), currentVolumeName_, effectiveBaseDir_));

  BeginUpdate();
  try {
    TDiskSearch search(*this, searchAttr, std::move(exclusions));
    search.SearchFiles({fileMask}, options_.Recurse);
    // Like a failure answered Abort in the update pass, the batch ends without a change.
    if (search.Aborted()) {
      CancelUpdate();
      return;
    }
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

void TVZBaseArchiver::ExtractFiles(const WideString& fileMask, std::int32_t searchAttr,
                                   const WideString& exclusionMask) {
  ProcessSelected(fileMask, searchAttr, exclusionMask, poExtract);
}

void TVZBaseArchiver::TestFiles(const WideString& fileMask, std::int32_t searchAttr,
                                const WideString& exclusionMask) {
  ProcessSelected(fileMask, searchAttr, exclusionMask, poTest);
}

void TVZBaseArchiver::ProcessSelected(const WideString& fileMask, std::int32_t searchAttr,
                                      const WideString& exclusionMask,
                                      TVZProcessOperation operation) {
  if (!active_)
    throw EVZException(neArchiveNotOpen, this);
  if (updateCount_ > 0)
    throw EVZException(neUpdatePending, this);
  TExtraction extraction(*this);
  extraction.SelectItems(fileMask, static_cast<std::uint32_t>(searchAttr), exclusionMask);
  extraction.ProcessSelectedItems(operation);
}

void TVZBaseArchiver::CommitUpdate() {
  if (updateCount_ == 0)
    return;
  TUpdatePass pass(*this);
  updateCount_ = 0;
  pass.Run();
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
    throw EVZException(neNoFileNameToSave, this);
  // An empty archive is given its end record first, so that the file opens as an archive.
  if (archiveStream_->Size() == 0)
    dirManager_->WriteCatalogue();
  {
    platform::TFileStream file(fileName_, OpenModeCreate);
    archiveStream_->SetPosition(0);
    file.CopyFrom(*archiveStream_, archiveStream_->Size());
  }
  TRollbackJournal::Discard(fileName_,
                            [this](const std::string& message) { NoticeJournal(message); });
  CloseArchive();
  inMemory_ = false;
}

void TVZBaseArchiver::ReleaseArchive() noexcept {
  dirManager_.reset();
  archiveStream_.reset();
}

} // namespace vorlune
