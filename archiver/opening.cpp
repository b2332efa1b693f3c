// Creating a new archive or opening an existing one, up to a filled catalogue.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/rollback_journal.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "platform/memory_stream.h"
#include "platform/paths.h"

namespace vorlune {

namespace {

bool NamesSelfExtractor(const WideString& fileName) {
  return platform::WideLowerCase(platform::ExtractFileExt(fileName)).find(u".exe") !=
         WideString::npos;
}

} // namespace

void TVZBaseArchiver::OpenOrCreate() {
  if (openMode_ == OpenModeCreate || inMemory_) {
    CreateNewArchive();
    if (!inMemory_)
      TRollbackJournal::Discard(fileName_,
                                [this](const std::string& message) { NoticeJournal(message); });
  } else {
    OpenExisting();
    if (!ReadCatalogueOrRollBack()) {
      // Put back as it was before the interrupted update, or left as found: read anew.
      OpenExisting();
      dirManager_->ReadCatalogue();
    }
  }
  active_ = true;
  DoAfterOpen();
}

void TVZBaseArchiver::OpenExisting() {
  spanningMode_ = smNone;
  volumeInfo_.Reset();
  if (NamesSelfExtractor(fileName_))
    OpenSelfExtractor();
  else
    OpenExistingArchive();
}

// A crash of an update leaves the archive either cut (rolled back here) or complete: not yet
// touched, or finished but not committed. A complete archive may also be another tool's work
// done since, which the journal's bytes must not undo: it is kept as it is. False when the
// archive must be read anew.
bool TVZBaseArchiver::ReadCatalogueOrRollBack() {
  auto* file = dynamic_cast<platform::TFileStream*>(archiveStream_.get());
  const TJournalNotice notice = [this](const std::string& message) { NoticeJournal(message); };
  std::unique_ptr<TFoundJournal> journal;
  if (file && spanningMode_ == smNone)
    journal = TFoundJournal::Find(*file, journalAction_, this, notice);
  if (!journal) {
    dirManager_->ReadCatalogue();
    return true;
  }
  dirManager_->CheckEveryLocalHeader = true;
  bool complete = false;
  bool sameStub = false;
  try {
    dirManager_->ReadCatalogue();
    complete = !dirManager_->Rebuilt && dirManager_->TrailingBytes == 0 &&
               !dirManager_->CommentCut && dirManager_->OverlappingEntries == 0 &&
               spanningMode_ == smNone;
    sameStub = journal->StubSize() < 0 || journal->StubSize() == dirManager_->StubSize;
  } catch (const platform::Exception&) {
  }
  dirManager_->CheckEveryLocalHeader = false;
  if (journalAction_ == jaAuto) {
    if (complete && sameStub) {
      journal->Discard(notice);
      return true;
    }
    // A cut archive may end in a stored archive that reads as complete with a stub of its
    // own; a file the update cannot have left (another program's work) is never rolled back.
    if (const std::string foreign = journal->NotLeftByItsUpdate(*file); !foreign.empty()) {
      if (complete)
        journal->Discard(notice);
      else
        journal->LeaveAlone(foreign, notice);
      ReleaseArchive();
      return false;
    }
  }
  ReleaseArchive();
  journal->RollBack(notice);
  return false;
}

void TVZBaseArchiver::NoticeJournal(const std::string& message) {
  DoNotice(platform::Utf8ToWide(message));
}

void TVZBaseArchiver::CreateNewArchive() {
  if (inMemory_) {
    archiveStream_ = std::make_unique<platform::TMemoryStream>();
  } else {
    TVZVolumeNumberInfo first;
    first.SetFirst();
    OpenVolumeFile(first);
  }
  dirManager_ = std::make_unique<TVZDirManager>(archiveStream_.get(), *this, true);
}

void TVZBaseArchiver::OpenExistingArchive() {
  bool found = false;
  do {
    dirManager_.reset();
    volumeInfo_.Reset();
    TVZVolumeNumberInfo last;
    last.SetLast();
    if (!platform::FileExists(fileName_) && platform::IsRemovableDrive(fileName_))
      spanningMode_ = smSpanning;
    OpenVolumeFile(last);
    dirManager_ = std::make_unique<TVZDirManager>(archiveStream_.get(), *this, false);
    auto endRecord = dirManager_->FindEndRecord();
    found = endRecord.has_value();
    DetectVolumeKind(found, found ? endRecord->Record.DiskNumber : 0);
  } while (!found && spanningMode_ != smNone);
}

void TVZBaseArchiver::OpenSelfExtractor() {
  TVZVolumeNumberInfo last;
  last.SetLast();
  OpenVolumeFile(last);
  dirManager_ = std::make_unique<TVZDirManager>(archiveStream_.get(), *this, false);
  if (auto endRecord = dirManager_->FindEndRecord()) {
    DetectVolumeKind(true, endRecord->Record.DiskNumber);
    return;
  }
  // The program is the first part of a split archive: its last part, data.zip beside
  // data.exe, carries the end record, and the normal opening goes on from that part.
  spanningMode_ = smSplitting;
  if (platform::FileExists(VolumeFileName(fileName_, -1, true))) {
    dirManager_.reset();
    volumeInfo_.Reset();
    OpenVolumeFile(last);
  }
  spanningMode_ = smNone;
  OpenExistingArchive();
}

void TVZBaseArchiver::DetectVolumeKind(bool endRecordFound, std::uint16_t diskNumber) {
  if (!endRecordFound) {
    spanningMode_ = platform::IsRemovableDrive(fileName_) ? smSpanning : smNone;
    return;
  }
  if (diskNumber == 0) {
    spanningMode_ = smNone;
    return;
  }
  const bool advanced = spanningOptions_.AdvancedNaming;
  if (platform::FileExists(
          VolumeFileName(fileName_, diskNumber - 1, true, smSplitting, advanced))) {
    spanningMode_ = smSplitting;
  } else if (platform::FileExists(
                 VolumeFileName(fileName_, diskNumber - 1, true, smSplitting, !advanced))) {
    spanningOptions_.AdvancedNaming = !advanced;
    spanningMode_ = smSplitting;
  } else {
    spanningMode_ = NamesSelfExtractor(fileName_) ? smNone : smSpanning;
  }
}

} // namespace vorlune
