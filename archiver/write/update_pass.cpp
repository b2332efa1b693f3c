#include "archiver/write/update_pass.h"

#include "archiver/container/entry_names.h"
#include "archiver/container/local_entry.h"
#include "platform/filesystem.h"

#include <algorithm>
#include <filesystem>

namespace vorlune {

namespace {

constexpr std::size_t CopyBlock = 1 << 20;

bool WritesNewData(const TDirItem& item) {
  return item.Pending && item.Operation != poRename && item.Operation != poChangeAttr &&
         item.Operation != poChangeComment;
}

// The name under which an item's progress is reported at its start and end.
const WideString& ProgressName(const TDirItem& item) {
  return item.Operation == poAdd || item.Operation == poMove ? item.Source().SourceFileName
                                                             : item.Name;
}

// Once a file is in the archive its source is needed only to delete a moved file; on a large
// tree the paths are a good part of the catalogue's memory.
void ReleaseSource(TDirItem& item) {
  if (item.Operation != poMove)
    item.SourceSlot.Reset();
}

void CopyBytes(platform::TStream& from, platform::TStream& to, std::uint64_t count) {
  Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, CopyBlock)));
  while (count > 0) {
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(count, buffer.size()));
    from.ReadBuffer(buffer.data(), n);
    to.WriteBuffer(buffer.data(), n);
    count -= static_cast<std::uint64_t>(n);
  }
}

// Removes the directory and its subdirectories, depth first, where they are empty: the
// moved files are gone by now, and whatever else is left stays.
void RemoveEmptyDirectories(const std::filesystem::path& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    if (entry.is_directory(error) && !entry.is_symlink(error))
      RemoveEmptyDirectories(entry.path());
  std::filesystem::remove(directory, error);
}

void SetUtf8Flag(std::uint16_t& flag, bool utf8) {
  flag = utf8 ? flag | FlagUtf8 : flag & ~FlagUtf8;
}

void SetLocalHeaderOffset(TDirItem& item, std::uint64_t offset, bool forceZip64) {
  if (offset >= Marker32 || forceZip64) {
    item.NeedsZip64 = true;
    item.Header.LocalHeaderOffset = Marker32;
    item.Zip64LocalHeaderOffset = offset;
  } else {
    item.Header.LocalHeaderOffset = static_cast<std::uint32_t>(offset);
  }
}

// The source of an entry, opened for the time of one attempt.
class TEntrySource {
public:
  TEntrySource(TArchiveContext& archiver, TDirItem& item) : item_(item) {
    if (item.Source().SourceStream) {
      stream_ = item.Source().SourceStream.get();
      savedPosition_ = stream_->Position();
      stream_->SetPosition(item.Source().SourceStreamPosition);
    } else if (item.IsSymbolicLink()) {
      // The link went, or changed, since it was found: its target is not known.
      throw EVZException::CreateFmt(neCannotOpenSource, {item.Source().SourceFileName},
                                    archiver.Owner());
    } else if (!item.IsDirectory()) {
      // The platform's path limit takes the place of Windows' 260 characters.
      if (platform::WideToUtf8(item.Source().SourceFileName).size() >= PATH_MAX)
        throw EVZException::CreateFmt(neNameTooLong, {item.Source().SourceFileName},
                                      archiver.Owner());
      try {
        file_ = std::make_unique<platform::TFileStream>(
            item.Source().SourceFileName,
            platform::fmOpenRead | ShareModeBits(archiver.Options().ShareMode));
      } catch (const platform::Exception&) {
        throw EVZException::CreateFmt(neCannotOpenSource, {item.Source().SourceFileName},
                                      archiver.Owner());
      }
      stream_ = file_.get();
    }
  }
  ~TEntrySource() {
    if (!item_.Source().SourceStream || file_)
      return;
    if (item_.Source().OwnsSourceStream) {
      item_.Source().SourceStream.reset();
    } else {
      try {
        stream_->SetPosition(savedPosition_);
      } catch (...) {
      }
    }
  }
  TEntrySource(const TEntrySource&) = delete;
  TEntrySource& operator=(const TEntrySource&) = delete;

  platform::TStream* Stream() const { return stream_; }

private:
  TDirItem& item_;
  std::unique_ptr<platform::TFileStream> file_;
  platform::TStream* stream_ = nullptr;
  std::int64_t savedPosition_ = 0;
};

} // namespace

TUpdatePass::TUpdatePass(TArchiveContext& archiver)
    : archiver_(archiver), manager_(archiver.Catalogue()), items_(manager_.Items),
      backup_(manager_.BackupItems),
      // A floppy is written in one go per disk: its bytes wait in memory until it is full.
      volumes_(archiver, *archiver.ArchiveStream(),
               archiver.SpanningMode() == smSpanning &&
                   platform::IsFloppyDrive(archiver.FileName())),
      // With the entry pipeline's Threads() chunks and the piece being written, at most
      // Threads() + 2 chunks are in memory.
      prefetcher_(archiver.WorkerPool(), ChunkSize(archiver.CompressionMode()),
                  ShareModeBits(archiver.Options().ShareMode)) {}

void TUpdatePass::Run() {
  bool& cancel = archiver_.CancelFlag();
  cancel = false;
  bool anyPending = false;
  for (std::int32_t i = 0; i < items_.Count(); ++i) {
    const TDirItem& item = items_.ItemAt(i);
    if (!item.Pending)
      continue;
    if (!anyPending)
      passOperation_ = item.Operation;
    anyPending = true;
    totals_.TotalBytes += static_cast<std::int64_t>(item.UncompressedSize());
  }

  archiver_.DoOverallProgress(0.0, passOperation_, ppStart, cancel);
  if (cancel) {
    items_.Assign(backup_);
    return;
  }

  bool committed = false;
  try {
    committed = CommitChanges();
  } catch (...) {
    // Once the journal is gone the new archive stands; what failed after is only reported.
    if (!committed_)
      RollbackUpdate();
    throw;
  }
  if (!committed) {
    RollbackUpdate();
    return;
  }
  DeleteMovedSources();
  if (action_ == fxaAbort)
    return;
  archiver_.DoOverallProgress(100.0, passOperation_, ppEnd, cancel);
}

bool TUpdatePass::CommitChanges() {
  const std::int32_t n = std::min(backup_.Count(), items_.Count());
  std::int32_t k = 0;
  while (k < n && backup_.ItemAt(k).Name == items_.ItemAt(k).Name && !items_.ItemAt(k).Pending)
    ++k;

  if (const platform::TFileStream* file = JournaledFile())
    TRollbackJournal::RefuseUnfinished(*file, archiver_.Owner());
  // A batch that changed nothing leaves a sound archive byte for byte as it is.
  if (k == backup_.Count() && k == items_.Count() && !manager_.IsNewArchive && !manager_.Rebuilt &&
      Archive().Size() > 0)
    return true;

  // Where the rewritten part starts; the old bytes from there on are kept in the journal,
  // from which unchanged entries are copied back and a failed pass is undone.
  if (k < backup_.Count())
    truncation_ = static_cast<std::int64_t>(backup_.ItemAt(k).LocalHeaderOffset());
  else if (backup_.Count() > 0)
    truncation_ = manager_.CentralDirOffset;
  else
    truncation_ = manager_.StubSize;
  // Offsets of a damaged archive may point past its end; the file is never extended.
  truncation_ = std::clamp<std::int64_t>(truncation_, 0, Archive().Size());
  if (k < backup_.Count() || truncation_ < Archive().Size())
    SaveTail(truncation_);
  touched_ = true;
  Archive().SetSize(truncation_);
  Archive().SetPosition(truncation_);
  archiver_.VolumeInfo().SetFirst();

  WriteEntries(k);
  if (action_ == fxaAbort || archiver_.CancelFlag())
    return false;
  volumes_.Flush();
  manager_.WriteCatalogue(archiver_.ArchiveStream());
  ReachUpdateStage(TUpdateStage::CatalogueWritten);
  Commit();
  return true;
}

// The archive reaches the disk before the journal goes: a crash in between still finds the
// journal, one after it finds the new archive whole. The journal's deletion is durable before
// anything relies on the update, such as deleting moved files.
void TUpdatePass::Commit() {
  const bool journaled = journal_ && journal_->Named();
  const bool durable = archiver_.Options().FlushBuffers && !archiver_.InMemory();
  if (durable && !journaled)
    Archive().Flush();
  if (journal_)
    journal_->Commit(Archive());
  journal_.reset();
  committed_ = true;
  if (const platform::TFileStream* file =
          dynamic_cast<platform::TFileStream*>(archiver_.ArchiveStream());
      file && (journaled || durable))
    platform::FlushDirectoryOf(file->FileName());
  ReachUpdateStage(TUpdateStage::Committed);
}

platform::TFileStream* TUpdatePass::JournaledFile() const {
  if (MultiVolume() || archiver_.InMemory())
    return nullptr;
  return dynamic_cast<platform::TFileStream*>(archiver_.ArchiveStream());
}

void TUpdatePass::WriteEntries(std::int32_t i) {
  while (i < items_.Count() && !archiver_.CancelFlag()) {
    bool written;
    prefetcher_.Advance(items_, i, [this](const TDirItem& item) { return ReadsAhead(item); });
    do {
      action_ = fxaIgnore;
      written = true;
      const std::int64_t start = Archive().Position();
      if (!WritesNewData(items_.ItemAt(i)))
        CopyEntry(i);
      else if (!(written = WriteEntry(i)))
        DropFailedEntry(start);
    } while (action_ == fxaRetry);
    if (action_ == fxaAbort || archiver_.CancelFlag())
      return;
    if (written) {
      ReachUpdateStage(TUpdateStage::EntryWritten);
      ReleaseSource(items_.ItemAt(i));
      ++i;
    } else if (items_.ItemAt(i).Operation == poAdd || PreviousVersion(items_.ItemAt(i)) < 0) {
      items_.DeleteItem(i);
    } else {
      CopyEntry(i);
      ++i;
    }
  }
}

// A small file added or updated from disk, deflated and not encrypted: its data can be
// prepared ahead without changing a byte of the archive.
bool TUpdatePass::ReadsAhead(const TDirItem& item) const {
  const std::uint64_t size = item.UncompressedSize();
  return WritesNewData(item) && !item.Source().SourceStream && !item.IsDirectory() &&
         item.Source().EntryPassword.empty() && item.ActualMethod == MethodDeflate && size > 0 &&
         size <= ChunkSize(item.EntryCompressionMode);
}

bool TUpdatePass::WriteEntry(std::int32_t i) {
  TDirItem& item = items_.ItemAt(i);
  bool& cancel = archiver_.CancelFlag();
  archiver_.DoFileProgress(ProgressName(item), 0.0, item.Operation, ppStart, cancel);
  if (cancel)
    return false;
  bool copied = true;
  try {
    item.NeedsZip64 = item.Header.UncompressedSize == Marker32;
    std::optional<TDeflatedChunk> prepared = prefetcher_.Take(item);
    TEntrySource source(archiver_, item);
    if (!MultiVolume()) {
      WriteEntryData(item, source.Stream(), Archive(), std::move(prepared));
      if (cancel)
        return false;
    } else {
      // The entry is written whole to a file of its own, then copied into the volumes.
      const auto entry = platform::CreateUnnamedTempFile(archiver_.TempDir());
      const std::size_t headerLength =
          WriteEntryData(item, source.Stream(), *entry, std::move(prepared));
      if (cancel)
        return false;
      copied = CopyEntryToVolumes(item, *entry, headerLength);
    }
  } catch (const EVZException& e) {
    if (!archiver_.ArchiveStream()) {
      action_ = fxaAbort;
      return false;
    }
    const WideString& name = item.Operation == poUpdate ? item.Name : item.Source().SourceFileName;
    archiver_.DoProcessFileFailure(name, item.Operation, e.NativeError(), e.ErrorCode(),
                                   platform::Utf8ToWide(e.what()), action_);
    return false;
  }
  archiver_.DoFileProgress(ProgressName(item), 100.0, item.Operation, ppEnd, cancel);
  if (!copied)
    action_ = fxaAbort;
  return copied;
}

std::size_t TUpdatePass::WriteEntryData(TDirItem& item, platform::TStream* source,
                                        platform::TStream& output,
                                        std::optional<TDeflatedChunk> prepared) {
  const TZip64Mode zip64Mode = archiver_.Zip64Mode();
  const bool oem = archiver_.Options().OEMFileNames;
  const std::uint64_t sourceSize = source ? static_cast<std::uint64_t>(source->Size()) : 0;
  const TEncodedName name = EncodeEntryName(item.Name, oem);
  item.StoredNameBytes.reset();
  item.StoredExtra.reset();

  const auto offset = static_cast<std::uint64_t>(output.Position());
  SetLocalHeaderOffset(item, offset, zip64Mode == zmAlways);

  TCentralDirHeader& h = item.Header;
  const bool largeSource = sourceSize >= Marker32;
  if (largeSource || zip64Mode == zmAlways || h.UncompressedSize == Marker32) {
    item.NeedsZip64 = true;
    h.UncompressedSize = Marker32;
    item.Zip64UncompressedSize = sourceSize;
  } else {
    h.UncompressedSize = static_cast<std::uint32_t>(sourceSize);
  }
  h.VersionNeeded = item.NeedsZip64 || largeSource ? VersionZip64 : oem ? VersionOem : VersionNtfs;
  h.VersionMadeBy = HostUnixByte | (h.VersionNeeded & 0xFF);
  h.CompressedSize = 0;
  SetUtf8Flag(h.Flag, name.Utf8);
  if (zip64Mode == zmDisabled && item.NeedsZip64)
    throw EVZException::CreateFmt(neZip64DisabledForEntry, {item.Source().SourceFileName},
                                  archiver_.Owner());

  std::unique_ptr<TEntryCipher> cipher;
  if (!item.Source().EntryPassword.empty() && source)
    cipher = CreateEntryCipher(archiver_.EncryptionMethod(), item.Source().EntryPassword,
                               sourceSize == 0 ? MethodStored : item.ActualMethod);

  item.ExtraFields.clear();
  if (archiver_.UnicodeFilenames() &&
      (name.BeyondAscii() || !archiver_.Options().UnicodeFieldWhenNeeded))
    item.ExtraFields.push_back(MakeUnicodeNameField(item.Name));
  // Other tools read code-page bytes in a page of their own; this field gives them the name.
  if (name.NeedsUnicodePath)
    item.ExtraFields.push_back(MakeInfoZipUnicodePath(
        item.Name,
        std::span(reinterpret_cast<const std::uint8_t*>(name.Bytes.data()), name.Bytes.size())));
  if (const auto aes = cipher ? cipher->AesField() : std::nullopt) {
    h.Method = MethodAes;
    item.ExtraFields.push_back(*aes);
  }

  Bytes local;
  EncodeLocalEntry(item, name.Bytes, local);
  output.WriteBuffer(local.data(), static_cast<std::int64_t>(local.size()));
  const std::size_t headerLength = local.size();
  if (!source)
    return headerLength;

  TEntryCompressor compressor(archiver_, totals_);
  if (prepared && !cipher && !item.Source().SourceStream &&
      static_cast<std::int64_t>(prepared->inputSize) == source->Size())
    compressor.SetPrepared(std::move(prepared));
  if (!compressor.CompressEntry(*source, output, item, cipher.get()))
    return headerLength;
  if (zip64Mode == zmAlways && !item.NeedsZip64)
    item.NeedsZip64 = true;
  local.clear();
  EncodeLocalEntry(item, name.Bytes, local);
  const std::int64_t end = output.Position();
  output.SetPosition(static_cast<std::int64_t>(offset));
  output.WriteBuffer(local.data(), static_cast<std::int64_t>(local.size()));
  output.SetPosition(end);
  return headerLength;
}

bool TUpdatePass::CopyEntryToVolumes(TDirItem& item, platform::TStream& entry,
                                     std::size_t headerLength) {
  entry.SetPosition(0);
  volumes_.Copy(entry, static_cast<std::int64_t>(headerLength), 0, false);
  const auto offset = static_cast<std::uint64_t>(volumes_.Position()) - headerLength;
  SetLocalHeaderOffset(item, offset, archiver_.Zip64Mode() == zmAlways);
  const auto volume = static_cast<std::uint32_t>(volumes_.Volume());
  item.Header.DiskNumberStart = volume < Marker16 ? static_cast<std::uint16_t>(volume) : Marker16;
  item.Zip64DiskStart = volume;
  return volumes_.Copy(entry, -1, -1, true);
}

void TUpdatePass::CopyEntry(std::int32_t i) {
  TDirItem& item = items_.ItemAt(i);
  const std::int32_t j = PreviousVersion(item);
  if (j < 0)
    throw EVZException(neNoPreviousVersion, archiver_.Owner());
  const TDirItem& previous = backup_.ItemAt(j);
  const bool rename = item.Pending && item.Operation == poRename;
  if (item.Operation == poUpdate || item.Operation == poMove)
    items_.PutItem(i, previous);
  TDirItem& current = items_.ItemAt(i);

  const auto sourceOffset = static_cast<std::int64_t>(previous.LocalHeaderOffset()) - truncation_;
  const auto position = static_cast<std::uint64_t>(Archive().Position());
  SetLocalHeaderOffset(current, position, previous.Header.UncompressedSize == Marker32);

  platform::TStream& tail = journal_->Tail();
  tail.SetPosition(sourceOffset);
  Bytes headerBytes(LocalHeaderSize);
  tail.ReadBuffer(headerBytes.data(), LocalHeaderSize);
  TLocalFileHeader local = TLocalFileHeader::Decode(headerBytes);
  std::uint64_t data = previous.CompressedSize();

  if (!rename) {
    tail.SetPosition(sourceOffset);
    CopyBytes(tail, Archive(), LocalHeaderSize + local.NameLength + local.ExtraLength + data);
  } else {
    tail.Seek(local.NameLength + local.ExtraLength, platform::TSeekOrigin::soCurrent);
    const TEncodedName name = EncodeEntryName(current.Name, archiver_.Options().OEMFileNames);
    current.StoredNameBytes.reset();
    current.StoredExtra.reset();
    SetUtf8Flag(current.Header.Flag, name.Utf8);
    Bytes header;
    EncodeLocalEntry(current, name.Bytes, header);
    // The old local header's values stand; only the name, its flag and the extra fields change.
    std::uint16_t flag = local.Flag;
    SetUtf8Flag(flag, name.Utf8);
    std::copy(headerBytes.begin() + 4, headerBytes.begin() + 26, header.begin() + 4);
    header[6] = static_cast<std::uint8_t>(flag);
    header[7] = static_cast<std::uint8_t>(flag >> 8);
    Archive().WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
    CopyBytes(tail, Archive(), data);
  }
  // A data descriptor written by another tool goes along with its entry.
  if (local.Flag & FlagDataDescriptor) {
    std::uint8_t signature[4] = {};
    const std::int64_t at = tail.Position();
    const bool hasSignature =
        tail.Read(signature, 4) == 4 && LoadLE32(signature) == DataDescriptorSignature;
    tail.SetPosition(at);
    const std::uint64_t length = (hasSignature ? 4 : 0) + (previous.NeedsZip64 ? 20 : 12);
    CopyBytes(tail, Archive(),
              std::min<std::uint64_t>(length, static_cast<std::uint64_t>(tail.Size() - at)));
  }
}

std::int32_t TUpdatePass::PreviousVersion(const TDirItem& item) {
  if (previousVersions_.empty()) {
    previousVersions_.reserve(static_cast<std::size_t>(backup_.Count()));
    for (std::int32_t j = 0; j < backup_.Count(); ++j)
      previousVersions_.try_emplace(backup_.ItemAt(j).Name, j);
  }
  const WideString& name =
      item.Pending && item.Operation == poRename ? item.Source().PreviousName : item.Name;
  const auto found = previousVersions_.find(name);
  return found == previousVersions_.end() ? -1 : found->second;
}

void TUpdatePass::SaveTail(std::int64_t from) {
  if (platform::TFileStream* file = JournaledFile())
    journal_ = TRollbackJournal::Begin(*file, from, manager_.StubSize, archiver_.TempDir(),
                                       archiver_.Owner());
  else
    journal_ = TRollbackJournal::BeginUnnamed(Archive(), from, archiver_.TempDir());
}

void TUpdatePass::DropFailedEntry(std::int64_t start) {
  // An entry of a volume set goes to its own file first; the volumes never see a failed one.
  if (MultiVolume() || !archiver_.ArchiveStream())
    return;
  Archive().SetSize(start);
  Archive().SetPosition(start);
}

void TUpdatePass::RollbackUpdate() {
  items_.Assign(backup_);
  // A journal whose archive is gone stays for the next opening.
  if (!archiver_.ArchiveStream() || !touched_)
    return;
  if (journal_) {
    journal_->Rollback(Archive());
    journal_.reset();
  } else {
    Archive().SetSize(truncation_);
    manager_.WriteCatalogue(archiver_.ArchiveStream());
  }
}

void TUpdatePass::DeleteMovedSources() {
  for (bool directories : {false, true}) {
    for (std::int32_t i = 0; i < items_.Count(); ++i) {
      const TDirItem& item = items_.ItemAt(i);
      if (!item.Pending || item.Operation != poMove || item.IsDirectory() != directories)
        continue;
      do {
        action_ = fxaIgnore;
        if (DeleteMovedSource(item))
          break;
      } while (action_ == fxaRetry);
      if (action_ == fxaAbort)
        return;
    }
  }
  action_ = fxaIgnore;
}

bool TUpdatePass::DeleteMovedSource(const TDirItem& item) {
  const WideString& path = item.Source().SourceFileName;
  try {
    if (item.IsDirectory()) {
      RemoveEmptyDirectories(platform::WideToUtf8(path));
      if (platform::DirectoryExists(path))
        throw EVZException::CreateFmt(neCannotDeleteFolder, {path}, archiver_.Owner());
    } else if (!platform::DeleteFile(path)) {
      platform::SetFileAttributes(path, 0);
      if (!platform::DeleteFile(path))
        throw EVZException::CreateFmt(neCannotDeleteFile, {path}, archiver_.Owner());
    }
    return true;
  } catch (const EVZException& e) {
    archiver_.DoProcessFileFailure(path, item.Operation, e.NativeError(), e.ErrorCode(),
                                   platform::Utf8ToWide(e.what()), action_);
    return false;
  }
}

} // namespace vorlune
