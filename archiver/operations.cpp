// The public operations of the archiver: opening, closing, and moving an open archive
// between memory and file.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/rollback_journal.h"
#include "archiver/reuse_archive.h"
#include "archiver/select/catalogue_search.h"
#include "archiver/select/disk_search.h"
#include "archiver/select/extraction.h"
#include "archiver/select/masks.h"
#include "archiver/write/entry_reuse.h"
#include "archiver/write/update_pass.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

#include <cerrno>
#include <filesystem>
#include <unordered_set>
#include <vector>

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

// `name` as the start of the names below it: with one '/' at its end.
WideString DirectoryPrefix(const WideString& name) {
  WideString prefix = name;
  while (prefix.ends_with(u'/'))
    prefix.pop_back();
  return prefix + u'/';
}

// A name that an entry can carry and every reader puts below its destination: not empty,
// relative, without "." or ".." steps or empty ones (a directory's final '/' aside).
bool IsEntryName(const WideString& name) {
  if (name.empty() || name.front() == u'/')
    return false;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find(u'/', start);
    if (end == WideString::npos)
      end = name.size();
    const std::u16string_view step(name.data() + start, end - start);
    if (step.empty() || step == u"." || step == u"..")
      return false;
    start = end + 1;
  }
  return true;
}

bool SameFile(const WideString& a, const WideString& b) {
  std::error_code error;
  return std::filesystem::equivalent(platform::WideToUtf8(a), platform::WideToUtf8(b), error);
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
    MarkReusableEntries();
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

std::int32_t TVZBaseArchiver::DeleteFiles(const WideString& fileMask,
                                          const WideString& exclusionMask) {
  CheckEntriesChangeable();
  BeginUpdate();
  std::int32_t removed = 0;
  try {
    TVZDirArray& items = dirManager_->Items;
    std::vector<bool> selected(static_cast<std::size_t>(items.Count()), false);
    TVZArchiveItem found;
    for (bool more = FindFirstItem(*this, fileMask, found, AnyEntryAttributes, exclusionMask); more;
         more = FindNextItem(*this, found))
      selected[found.SearchState.ItemIndex] = true;
    // "dir/*" takes the directory's own entry too, as its name with the '/' matches.
    for (std::int32_t i = 0; i < items.Count(); ++i)
      if (items.ItemAt(i).IsDirectory() && MatchesItemName(items.ItemAt(i).Name, fileMask) &&
          !MatchesItemName(items.ItemAt(i).Name, exclusionMask))
        selected[i] = true;
    std::vector<std::int32_t> chosen;
    for (std::int32_t i = 0; i < items.Count(); ++i) {
      bool confirm = selected[i];
      if (confirm)
        DoConfirmProcessFile(items.ItemAt(i).Name, poDelete, confirm);
      if (confirm)
        chosen.push_back(i);
    }
    // From the last, so that the indexes still to come stay where they are.
    for (auto index = chosen.rbegin(); index != chosen.rend(); ++index)
      items.DeleteItem(*index);
    removed = static_cast<std::int32_t>(chosen.size());
    // A batch of its own that changes nothing leaves even a damaged archive as it is.
    if (removed == 0 && updateCount_ == 1) {
      CancelUpdate();
      return 0;
    }
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
  const bool cancelled = updateCount_ == 0 && cancelRequested_;
  return cancelled ? 0 : removed;
}

void TVZBaseArchiver::RenameFile(const WideString& oldName, const WideString& newName) {
  CheckEntriesChangeable();
  if (!IsEntryName(newName))
    throw EVZException::CreateFmt(neInvalidEntryName, {newName}, this);
  const std::vector<std::int32_t> renamed = EntriesNamed(oldName);
  if (renamed.empty())
    throw EVZException::CreateFmt(neEntryNotFound, {oldName}, this);
  TVZDirArray& items = dirManager_->Items;
  // A directory's entries keep what follows its name; a file takes the new name whole.
  const bool tree = renamed.size() > 1 || items.ItemAt(renamed.front()).Name != oldName ||
                    oldName.ends_with(u'/');
  const WideString oldPrefix = tree ? DirectoryPrefix(oldName) : oldName;
  const WideString newPrefix = tree ? DirectoryPrefix(newName) : newName;
  if (!tree && newName.ends_with(u'/'))
    throw EVZException::CreateFmt(neInvalidEntryName, {newName}, this);
  std::vector<WideString> newNames;
  for (const std::int32_t i : renamed)
    newNames.push_back(newPrefix + items.ItemAt(i).Name.substr(oldPrefix.size()));
  // Checked before anything changes: an entry that stays may not lose its name to another.
  std::unordered_set<WideString> staying;
  for (std::int32_t i = 0, next = 0; i < items.Count(); ++i) {
    if (next < static_cast<std::int32_t>(renamed.size()) && renamed[next] == i)
      ++next;
    else
      staying.insert(items.ItemAt(i).Name);
  }
  for (const WideString& name : newNames)
    if (staying.contains(name))
      throw EVZException::CreateFmt(neEntryExists, {name}, this);

  BeginUpdate();
  try {
    for (std::size_t k = 0; k < renamed.size(); ++k) {
      TDirItem& item = items.ItemAt(renamed[k]);
      // An entry that the batch writes anyway simply takes the new name.
      if (!item.Pending) {
        item.Source().PreviousName = item.Name;
        item.Pending = true;
        item.Operation = poRename;
      }
      items.RenameItem(renamed[k], newNames[k]);
    }
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

void TVZBaseArchiver::CheckEntriesChangeable() const {
  if (!active_)
    throw EVZException(neArchiveNotOpen, this);
  if (updateCount_ == 0 && dirManager_->Items.Count() > 0 && spanningMode_ != smNone)
    throw EVZException(neMultiVolumeOutsideBatch, this);
}

std::vector<std::int32_t> TVZBaseArchiver::EntriesNamed(const WideString& oldName) const {
  const TVZDirArray& items = dirManager_->Items;
  std::vector<std::int32_t> found;
  if (!oldName.ends_with(u'/'))
    for (std::int32_t i = 0; i < items.Count(); ++i)
      if (items.ItemAt(i).Name == oldName)
        return {i};
  const WideString prefix = DirectoryPrefix(oldName);
  for (std::int32_t i = 0; i < items.Count(); ++i)
    if (items.ItemAt(i).Name.starts_with(prefix))
      found.push_back(i);
  return found;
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
  reusedEntries_ = 0;
  pass.Run();
  reusedEntries_ = pass.Reused();
}

void TVZBaseArchiver::MarkReusableEntries() {
  const std::shared_ptr<TVZReuseArchive>& opened = options_.ReuseArchive;
  const WideString& from = opened ? opened->FileName() : options_.ReuseFrom;
  if (from.empty() || spanningMode_ != smNone || (!inMemory_ && SameFile(from, fileName_)))
    return;
  const auto origin = opened ? opened : std::make_shared<TVZReuseArchive>(from);
  if (!origin->Whole())
    return;
  const TReuseIndex index(origin->Items());
  TReuseSettings settings{!password_.empty(), encryptionMethod_, true};
  TVZDirArray& items = dirManager_->Items;
  std::vector<std::pair<std::int32_t, std::int32_t>> matches;
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const TDirItem& item = items.ItemAt(i);
    if (!item.Pending || item.Operation != poAdd)
      continue;
    if (const auto j = index.Find(item.Name);
        j && MayReuse(origin->Items().ItemAt(*j), item, settings))
      matches.emplace_back(i, *j);
  }
  if (matches.empty())
    return;
  // One entry of the earlier archive opened with the password shows it is the same.
  if (settings.Encrypted) {
    const auto smallest = std::min_element(matches.begin(), matches.end(), [&](auto a, auto b) {
      return origin->Items().ItemAt(a.second).CompressedSize() <
             origin->Items().ItemAt(b.second).CompressedSize();
    });
    if (!origin->Opens(origin->Items().ItemAt(smallest->second), password_))
      return;
  }
  for (const auto& [i, j] : matches) {
    TItemSource& source = items.ItemAt(i).Source();
    source.ReuseOrigin = origin;
    source.ReuseIndex = j;
  }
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
