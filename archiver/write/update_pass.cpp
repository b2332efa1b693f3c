#include "archiver/write/update_pass.h"

#include "archiver/container/entry_extents.h"
#include "archiver/container/entry_names.h"
#include "archiver/container/local_entry.h"
#include "archiver/crypto/classic_cipher.h"
#include "archiver/write/entry_reuse.h"
#include "platform/filesystem.h"

#include <algorithm>
#include <cerrno>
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

// The length of the data descriptor at `descriptorAt`, as its writer made it: with its
// signature when it has one, and with 64-bit sizes when the local header's extra fields (at
// `extraAt`) hold a Zip64 field. Leaves the stream at `descriptorAt`.
std::uint64_t DescriptorLength(platform::TStream& stream, std::int64_t extraAt,
                               std::uint16_t extraLength, std::int64_t descriptorAt) {
  Bytes extra(extraLength);
  stream.SetPosition(extraAt);
  extra.resize(static_cast<std::size_t>(stream.Read(extra.data(), extraLength)));
  bool wide = false;
  for (const TExtraField& field : ParseExtraBlock(extra))
    wide = wide || field.HeaderId == Zip64ExtraId;
  std::uint8_t signature[4] = {};
  stream.SetPosition(descriptorAt);
  const bool signed_ =
      stream.Read(signature, 4) == 4 && LoadLE32(signature) == DataDescriptorSignature;
  stream.SetPosition(descriptorAt);
  return (signed_ ? 4 : 0) + (wide ? 20 : 12);
}

// Removes the directory and its subdirectories, depth first, where they are empty: the
// moved files are gone by now, and whatever else is left stays. Gives the system's error
// of removing `directory` itself.
std::error_code RemoveEmptyDirectories(const std::filesystem::path& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error))
    if (entry.is_directory(error) && !entry.is_symlink(error))
      RemoveEmptyDirectories(entry.path());
  error.clear();
  std::filesystem::remove(directory, error);
  return error;
}

// Why a moved source stayed, read right after the failed removal: the system's error where
// the platform leaves it in errno, else that it is there still.
TVZFailureReason DeleteProblem(const WideString& path, int error) {
  if (!platform::GetLinkInfo(path))
    return TVZFailureReason::System(ENOENT, path);
  return error ? TVZFailureReason::System(error, path)
               : TVZFailureReason::Refusal("it is there still", path);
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
      throw EVZException::CreateFmt(
          neCannotOpenSource, {item.Source().SourceFileName}, archiver.Owner(),
          TVZFailureReason::Refusal("the link changed since it was found"));
    } else if (!item.IsDirectory()) {
      // The platform's path limit takes the place of Windows' 260 characters.
      if (platform::WideToUtf8(item.Source().SourceFileName).size() >= PATH_MAX)
        throw EVZException::CreateFmt(neNameTooLong, {item.Source().SourceFileName},
                                      archiver.Owner());
      try {
        file_ = std::make_unique<platform::TFileStream>(
            item.Source().SourceFileName,
            platform::fmOpenRead | ShareModeBits(archiver.Options().ShareMode));
      } catch (const platform::Exception& e) {
        throw EVZException::CreateFmt(neCannotOpenSource, {item.Source().SourceFileName},
                                      archiver.Owner(), TVZFailureReason::Of(e));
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
  if (const platform::TFileStream* file = JournaledFile())
    TRollbackJournal::RefuseUnfinished(*file, archiver_.Owner());
  const TRewritePlan plan = PlanRewrite();
  // A batch that changed nothing leaves a sound archive byte for byte as it is.
  if (plan.NoChange && !manager_.IsNewArchive && !manager_.Rebuilt && Archive().Size() > 0)
    return true;
  RefuseOverlaps(plan);

  // The old bytes from the start of the rewrite on are kept in the journal, from which the
  // entries carried over are copied back and a failed pass is undone. Offsets of a damaged
  // archive may point past its end; the file is never extended.
  truncation_ = std::clamp<std::int64_t>(plan.Start, 0, Archive().Size());
  const bool copies = std::any_of(plan.Order.begin(), plan.Order.end(), [this](std::int32_t i) {
    return PreviousVersion(items_.ItemAt(i)) >= 0;
  });
  if (copies || truncation_ < Archive().Size())
    SaveTail(truncation_);
  touched_ = true;
  Archive().SetSize(truncation_);
  Archive().SetPosition(truncation_);
  ReachUpdateStage(TUpdateStage::ArchiveCut);
  archiver_.VolumeInfo().SetFirst();

  WriteEntries(plan.Order);
  if (action_ == fxaAbort || archiver_.CancelFlag())
    return false;
  volumes_.Flush();
  manager_.WriteCatalogue(archiver_.ArchiveStream());
  ReachUpdateStage(TUpdateStage::CatalogueWritten);
  Commit();
  return true;
}

TUpdatePass::TRewritePlan TUpdatePass::PlanRewrite() const {
  TRewritePlan plan;
  const std::int32_t count = backup_.Count();
  // The item that holds each snapshot entry now; -1 for a removed one.
  std::vector<std::int32_t> holder(static_cast<std::size_t>(count), -1);
  bool changed = items_.Count() != count;
  for (std::int32_t i = 0; i < items_.Count(); ++i) {
    const TDirItem& item = items_.ItemAt(i);
    const std::int32_t j = PreviousVersion(item);
    changed = changed || item.Pending || j != i;
    if (j >= 0 && holder[j] < 0)
      holder[j] = i;
  }
  plan.NoChange = !changed;

  plan.Kept.assign(static_cast<std::size_t>(count), false);
  std::uint64_t start = UINT64_MAX;
  for (std::int32_t j = 0; j < count; ++j) {
    if (holder[j] < 0 || items_.ItemAt(holder[j]).Pending)
      start = std::min(start, backup_.ItemAt(j).LocalHeaderOffset());
    else
      plan.Kept[j] = true;
  }
  // The directory is rewritten in any case; an entry said to lie behind it has no bytes there.
  if (count > 0)
    start = std::min(start, static_cast<std::uint64_t>(manager_.CentralDirOffset));
  else
    start = static_cast<std::uint64_t>(manager_.StubSize);
  plan.Start = static_cast<std::int64_t>(std::min<std::uint64_t>(start, INT64_MAX));

  for (const TEntryExtent& extent : CatalogueExtents(backup_))
    if (extent.Start >= start && holder[extent.Index] >= 0)
      plan.Order.push_back(holder[extent.Index]);
  for (std::int32_t i = 0; i < items_.Count(); ++i) {
    const std::int32_t j = PreviousVersion(items_.ItemAt(i));
    if (j < 0 || holder[j] != i)
      plan.Order.push_back(i);
  }
  return plan;
}

void TUpdatePass::RefuseOverlaps(const TRewritePlan& plan) const {
  const std::vector<TEntryExtent> extents = CatalogueExtents(backup_);
  if (const auto overlap = FirstOverlap(extents))
    RefuseUpdate(backup_.ItemAt(extents[overlap->second].Index),
                 "overlaps entry \"" +
                     platform::WideToUtf8(backup_.ItemAt(extents[overlap->first].Index).Name) +
                     "\"");
  // Beyond what the directory tells lie only the name and the extra fields, each at most
  // 65,535 bytes, and a data descriptor: an entry left in place that ends further before
  // the rewrite cannot reach it.
  constexpr std::uint64_t LocalSlack = 2 * 65535 + DataDescriptorMaxSize;
  const auto start = static_cast<std::uint64_t>(plan.Start);
  const auto directory = static_cast<std::uint64_t>(manager_.CentralDirOffset);
  for (std::size_t n = 0; n < extents.size(); ++n) {
    const TEntryExtent& extent = extents[n];
    const bool moved = extent.Start >= start;
    if (!plan.Kept[extent.Index] ||
        (!moved && extent.End < start && start - extent.End >= LocalSlack))
      continue;
    const TDirItem& item = backup_.ItemAt(extent.Index);
    const std::uint64_t end = LocalExtentEnd(item);
    if (n + 1 < extents.size() && end > extents[n + 1].Start)
      RefuseUpdate(item, "runs into entry \"" +
                             platform::WideToUtf8(backup_.ItemAt(extents[n + 1].Index).Name) +
                             "\"");
    if (!moved && end > start)
      RefuseUpdate(item, "runs into the entries to be rewritten");
    if (end > directory)
      RefuseUpdate(item, "runs into the central directory");
  }
}

std::uint64_t TUpdatePass::LocalExtentEnd(const TDirItem& item) const {
  const std::uint64_t offset = item.LocalHeaderOffset();
  const auto size = static_cast<std::uint64_t>(Archive().Size());
  Bytes header(LocalHeaderSize);
  if (offset > size || size - offset < LocalHeaderSize)
    RefuseUpdate(item, "has no local header where the directory says");
  Archive().SetPosition(static_cast<std::int64_t>(offset));
  Archive().ReadBuffer(header.data(), LocalHeaderSize);
  const TLocalFileHeader local = TLocalFileHeader::Decode(header);
  if (local.Signature != LocalHeaderSignature)
    RefuseUpdate(item, "has no local header where the directory says");
  std::uint64_t end = offset + LocalHeaderSize + local.NameLength + local.ExtraLength;
  end = item.CompressedSize() > UINT64_MAX - end ? UINT64_MAX : end + item.CompressedSize();
  // Carried along as the copy carries it.
  if ((local.Flag & FlagDataDescriptor) && end < size) {
    end += DescriptorLength(Archive(),
                            static_cast<std::int64_t>(offset + LocalHeaderSize + local.NameLength),
                            local.ExtraLength, static_cast<std::int64_t>(end));
    end = std::min(end, size);
  }
  return end;
}

void TUpdatePass::RefuseUpdate(const TDirItem& item, const std::string& why) const {
  throw EVZException::WithReason(neOverlappingEntries,
                                 "\"" + platform::WideToUtf8(archiver_.FileName()) +
                                     "\": entry \"" + platform::WideToUtf8(item.Name) + "\" " +
                                     why + "; the archive was left as it is",
                                 archiver_.Owner());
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

void TUpdatePass::WriteEntries(const std::vector<std::int32_t>& order) {
  // Dropped once the loop is done, so that the positions in `order` stay.
  std::vector<std::int32_t> dropped;
  for (const std::int32_t i : order) {
    if (archiver_.CancelFlag())
      break;
    bool written;
    prefetcher_.Advance(items_, i, [this](const TDirItem& item) { return ReadsAhead(item); });
    do {
      action_ = fxaIgnore;
      written = true;
      if (!WritesNewData(items_.ItemAt(i))) {
        FlushReusedRange();
        CopyEntry(i);
      } else if (!CopyReusedEntry(i)) {
        FlushReusedRange();
        const std::int64_t start = Archive().Position();
        if (!(written = WriteEntry(i)))
          DropFailedEntry(start);
      }
    } while (action_ == fxaRetry);
    if (action_ == fxaAbort || archiver_.CancelFlag())
      break;
    if (written) {
      ReachUpdateStage(TUpdateStage::EntryWritten);
      ReleaseSource(items_.ItemAt(i));
    } else if (items_.ItemAt(i).Operation == poAdd || PreviousVersion(items_.ItemAt(i)) < 0) {
      dropped.push_back(i);
    } else {
      FlushReusedRange();
      CopyEntry(i);
    }
  }
  FlushReusedRange();
  if (action_ == fxaAbort || archiver_.CancelFlag())
    return;
  std::sort(dropped.rbegin(), dropped.rend());
  for (const std::int32_t i : dropped)
    items_.DeleteItem(i);
}

// A small file added or updated from disk, deflated and not encrypted: its data can be
// prepared ahead without changing a byte of the archive.
bool TUpdatePass::ReadsAhead(const TDirItem& item) const {
  const std::uint64_t size = item.UncompressedSize();
  return WritesNewData(item) && !item.Source().SourceStream && !item.Source().ReuseOrigin &&
         !item.IsDirectory() && item.Source().EntryPassword.empty() &&
         item.ActualMethod == MethodDeflate && size > 0 &&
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
  } catch (EVZException& e) {
    if (!archiver_.ArchiveStream()) {
      action_ = fxaAbort;
      return false;
    }
    if (e.Entry().empty())
      e.SetEntry(item.Name);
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
  const TEncodedName name = EncodeEntryName(item.Name, oem, archiver_.Options().CodePageNames);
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
                               sourceSize == 0 ? MethodStored : item.ActualMethod, sourceSize);

  item.ExtraFields.clear();
  item.StampImplied = false;
  // The exact time in UTC beside the DOS time, which is local and counts in two seconds.
  if (auto stamp = MakeExtendedTimestamp(item.ModificationTime()))
    item.ExtraFields.push_back(std::move(*stamp));
  AddNameFields(item, name);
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

void TUpdatePass::AddNameFields(TDirItem& item, const TEncodedName& name) const {
  if (archiver_.UnicodeFilenames() &&
      (name.BeyondAscii() || !archiver_.Options().UnicodeFieldWhenNeeded))
    item.ExtraFields.push_back(MakeUnicodeNameField(item.Name));
  // Other tools read code-page bytes in a page of their own; this field gives them the name.
  if (name.NeedsUnicodePath)
    item.ExtraFields.push_back(MakeInfoZipUnicodePath(
        item.Name,
        std::span(reinterpret_cast<const std::uint8_t*>(name.Bytes.data()), name.Bytes.size())));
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
  // Only what lies behind the start of the rewrite is in the journal.
  if (j < 0 || backup_.ItemAt(j).LocalHeaderOffset() < static_cast<std::uint64_t>(truncation_)) {
    EVZException failure(neNoPreviousVersion, archiver_.Owner());
    failure.SetEntry(item.Name);
    throw failure;
  }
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
    tail.Seek(local.NameLength, platform::TSeekOrigin::soCurrent);
    Bytes oldExtra(local.ExtraLength);
    tail.ReadBuffer(oldExtra.data(), local.ExtraLength);
    const TEncodedName name = EncodeEntryName(current.Name, archiver_.Options().OEMFileNames,
                                              archiver_.Options().CodePageNames);
    current.StoredNameBytes.reset();
    current.StoredExtra.reset();
    SetUtf8Flag(current.Header.Flag, name.Utf8);
    // Fields that carry the old name would give it back to every reader.
    std::erase_if(current.ExtraFields, [](const TExtraField& field) {
      return field.HeaderId == UnicodeNameExtraId || field.HeaderId == InfoZipUnicodePathId;
    });
    AddNameFields(current, name);
    // The old local header's values stand, and so does its Zip64 field, by which readers
    // know how wide a data descriptor's sizes are; only the name, its flag and the other
    // extra fields change.
    TExtraFields fields;
    for (const TExtraField& field : ParseExtraBlock(oldExtra))
      if (field.HeaderId == Zip64ExtraId)
        fields.push_back(field);
    for (const TExtraField& field : current.WrittenExtraFields())
      if (field.HeaderId != Zip64ExtraId)
        fields.push_back(field);
    Bytes extra;
    EncodeExtraFields(fields, extra);
    TLocalFileHeader renamed = local;
    SetUtf8Flag(renamed.Flag, name.Utf8);
    renamed.NameLength = static_cast<std::uint16_t>(name.Bytes.size());
    renamed.ExtraLength = static_cast<std::uint16_t>(extra.size());
    Bytes header;
    renamed.EncodeTo(header);
    TByteWriter w(header);
    w.Append(name.Bytes);
    w.Append(extra);
    Archive().WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
    CopyBytes(tail, Archive(), data);
  }
  // A data descriptor written by another tool goes along with its entry.
  if (local.Flag & FlagDataDescriptor) {
    const std::int64_t at = tail.Position();
    const std::uint64_t length = DescriptorLength(
        tail, sourceOffset + static_cast<std::int64_t>(LocalHeaderSize) + local.NameLength,
        local.ExtraLength, at);
    CopyBytes(tail, Archive(),
              std::min<std::uint64_t>(length, static_cast<std::uint64_t>(tail.Size() - at)));
  }
}

bool TUpdatePass::CopyReusedEntry(std::int32_t i) {
  TDirItem& item = items_.ItemAt(i);
  const std::shared_ptr<TReuseOrigin> origin = item.Source().ReuseOrigin;
  if (!origin)
    return false;
  const TDirItem& previous = origin->Items().ItemAt(item.Source().ReuseIndex);
  bool& cancel = archiver_.CancelFlag();
  archiver_.DoFileProgress(ProgressName(item), 0.0, item.Operation, ppStart, cancel);
  if (cancel)
    return true;
  const std::int64_t start = Archive().Position() + static_cast<std::int64_t>(reusedLength_);
  std::pair<std::int64_t, std::uint64_t> range;
  try {
    range = CheckLocalEntry(*origin, previous, item.Source().EntryPassword);
  } catch (const std::exception&) {
    item.Source().ReuseOrigin.reset();
    return false;
  }
  TakeReusedRange(origin, range.first, range.second);
  const WideString name = ProgressName(item);
  items_.PutItem(i, previous);
  TDirItem& current = items_.ItemAt(i);
  current.Pending = true;
  current.Operation = poAdd;
  current.SnapshotIndex = -1;
  current.SourceSlot.Reset();
  SetLocalHeaderOffset(current, static_cast<std::uint64_t>(start),
                       previous.Header.UncompressedSize == Marker32 ||
                           archiver_.Zip64Mode() == zmAlways);
  ++reused_;
  totals_.DoneBytes += static_cast<std::int64_t>(current.UncompressedSize());
  archiver_.DoFileProgress(name, 100.0, poAdd, ppEnd, cancel);
  if (!cancel && totals_.TotalBytes > 0)
    archiver_.DoOverallProgress(100.0 * static_cast<double>(totals_.DoneBytes) /
                                    static_cast<double>(totals_.TotalBytes),
                                poAdd, ppProcess, cancel);
  return true;
}

std::pair<std::int64_t, std::uint64_t> TUpdatePass::CheckLocalEntry(TReuseOrigin& origin,
                                                                    const TDirItem& previous,
                                                                    const std::string& password) {
  const auto fail = [&] {
    EVZException failure(neInvalidArchive, archiver_.Owner());
    failure.SetEntry(previous.Name);
    throw failure;
  };
  platform::TStream& from = origin.Stream();
  const std::uint64_t offset = previous.LocalHeaderOffset();
  const std::uint64_t size = OriginSize(origin);
  if (offset > size || size - offset < LocalHeaderSize)
    fail();
  Bytes headerBytes(LocalHeaderSize);
  from.SetPosition(static_cast<std::int64_t>(offset));
  from.ReadBuffer(headerBytes.data(), LocalHeaderSize);
  const TLocalFileHeader local = TLocalFileHeader::Decode(headerBytes);
  if (local.Signature != LocalHeaderSignature || local.Method != previous.Header.Method ||
      (local.Flag & FlagEncrypted) != (previous.Header.Flag & FlagEncrypted))
    fail();
  // A local name other than the directory's would reach readers that go by local headers.
  std::string localName(local.NameLength, '\0');
  from.ReadBuffer(localName.data(), local.NameLength);
  if (localName !=
      (previous.StoredNameBytes ? *previous.StoredNameBytes : platform::WideToUtf8(previous.Name)))
    fail();
  const std::uint64_t header = LocalHeaderSize + local.NameLength + local.ExtraLength;
  // One entry written under another password would pass for the file: the check byte tells
  // (AES entries are told apart by the test of the new archive).
  if ((local.Flag & FlagEncrypted) && previous.EncryptionAlgorithm == caPkzipClassic) {
    if (previous.CompressedSize() < ClassicHeaderSize || size - offset < header + ClassicHeaderSize)
      fail();
    ClassicKeys keys(password);
    from.SetPosition(static_cast<std::int64_t>(offset + header));
    if (!CheckClassicHeader(from, keys, local.Flag, local.Time, local.Crc32))
      fail();
  }
  if (previous.CompressedSize() > size)
    fail();
  std::uint64_t length = header + previous.CompressedSize();
  if (length > size - offset)
    fail();
  if (local.Flag & FlagDataDescriptor)
    length += DescriptorLength(
        from, static_cast<std::int64_t>(offset + LocalHeaderSize + local.NameLength),
        local.ExtraLength, static_cast<std::int64_t>(offset + length));
  if (length > size - offset)
    fail();
  return {static_cast<std::int64_t>(offset), length};
}

std::uint64_t TUpdatePass::OriginSize(TReuseOrigin& from) {
  // Every origin of the pass was opened, for reading only, before it began: none of them
  // takes the address of another that went.
  if (sizeOf_ != &from) {
    originSize_ = static_cast<std::uint64_t>(from.Stream().Size());
    sizeOf_ = &from;
  }
  return originSize_;
}

void TUpdatePass::TakeReusedRange(const std::shared_ptr<TReuseOrigin>& from, std::int64_t offset,
                                  std::uint64_t length) {
  if (reusedFrom_ == from && reusedAt_ + static_cast<std::int64_t>(reusedLength_) == offset) {
    reusedLength_ += length;
    return;
  }
  FlushReusedRange();
  reusedFrom_ = from;
  reusedAt_ = offset;
  reusedLength_ = length;
}

void TUpdatePass::FlushReusedRange() {
  if (reusedLength_ == 0)
    return;
  const std::uint64_t length = reusedLength_;
  reusedLength_ = 0;
  const std::shared_ptr<TReuseOrigin> from = std::move(reusedFrom_);
  from->Stream().SetPosition(reusedAt_);
  CopyBytes(from->Stream(), Archive(), length);
}

std::int32_t TUpdatePass::PreviousVersion(const TDirItem& item) const {
  return item.SnapshotIndex < backup_.Count() ? item.SnapshotIndex : -1;
}

void TUpdatePass::SaveTail(std::int64_t from) {
  if (platform::TFileStream* file = JournaledFile())
    journal_ = TRollbackJournal::Begin(*file, from, manager_.StubSize, archiver_.Owner());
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
      const std::error_code error = RemoveEmptyDirectories(platform::WideToUtf8(path));
      if (platform::DirectoryExists(path))
        throw EVZException::CreateFmt(
            neCannotDeleteFolder, {path}, archiver_.Owner(),
            error ? TVZFailureReason::Refusal(error.message(), path)
                  : TVZFailureReason::Refusal("it came back while it was removed", path));
    } else if (!platform::DeleteFile(path)) {
      platform::SetFileAttributes(path, 0);
      errno = 0;
      if (!platform::DeleteFile(path))
        throw EVZException::CreateFmt(neCannotDeleteFile, {path}, archiver_.Owner(),
                                      DeleteProblem(path, errno));
    }
    return true;
  } catch (const EVZException& e) {
    archiver_.DoProcessFileFailure(path, item.Operation, e.NativeError(), e.ErrorCode(),
                                   platform::Utf8ToWide(e.what()), action_);
    return false;
  }
}

} // namespace vorlune
