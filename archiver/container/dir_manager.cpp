#include "archiver/container/dir_manager.h"

#include "archiver/container/archive_context.h"
#include "archiver/container/central_entry.h"
#include "archiver/container/entry_extents.h"
#include "archiver/container/forward_scanner.h"
#include "archiver/container/volume_naming.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"

#include <algorithm>
#include <deque>

namespace vorlune {

namespace {

// The end record, a comment of at most 65,535 bytes behind it, and room for a few bytes more.
constexpr std::int64_t EndRecordWindow = 65600;
constexpr std::size_t MaxEndRecordCandidates = 8;
constexpr std::size_t StubScanWindow = 10000;
constexpr std::size_t LocalHeaderScanWindow = 65535;
constexpr std::uint16_t MaxRebuiltExtraLength = 260;

constexpr std::uint8_t LocalSignatureBytes[] = {0x50, 0x4B, 0x03, 0x04};
constexpr std::uint8_t DescriptorSignatureBytes[] = {0x50, 0x4B, 0x07, 0x08};
constexpr std::uint8_t EndSignatureBytes[] = {0x50, 0x4B, 0x05, 0x06};

Bytes ReadBytesAt(platform::TStream& stream, std::int64_t position, std::size_t count) {
  Bytes bytes(count);
  stream.SetPosition(position);
  bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), count)));
  return bytes;
}

// Stores both sizes, each moving to its Zip64 value when 32 bits cannot hold it.
void SetSizes(TDirItem& item, std::uint64_t compressed, std::uint64_t uncompressed) {
  item.Header.CompressedSize =
      compressed < Marker32 ? static_cast<std::uint32_t>(compressed) : Marker32;
  item.Zip64CompressedSize = compressed;
  item.Header.UncompressedSize =
      uncompressed < Marker32 ? static_cast<std::uint32_t>(uncompressed) : Marker32;
  item.Zip64UncompressedSize = uncompressed;
  item.NeedsZip64 = item.NeedsZip64 || compressed >= Marker32 || uncompressed >= Marker32;
}

// Stores a local header offset, moving it to the Zip64 value when 32 bits cannot hold it.
void SetLocalHeaderOffset(TDirItem& item, std::uint64_t offset) {
  if (offset < Marker32 && item.Header.LocalHeaderOffset != Marker32) {
    item.Header.LocalHeaderOffset = static_cast<std::uint32_t>(offset);
    return;
  }
  item.Header.LocalHeaderOffset = Marker32;
  item.Zip64LocalHeaderOffset = offset;
  item.NeedsZip64 = true;
}

// An end record with a field at its marker has the real value in the Zip64 end record.
bool NeedsZip64(const TEndRecord& record) {
  return record.DiskNumber == Marker16 || record.CentralDirDisk == Marker16 ||
         record.EntriesOnDisk == Marker16 || record.TotalEntries == Marker16 ||
         record.CentralDirSize == Marker32 || record.CentralDirOffset == Marker32;
}

} // namespace

// The data descriptors behind the entries of a rebuild. The entries come in the order of
// their positions, so each byte of the stream is searched once however many of them announce
// a descriptor, and at most a few signatures are weighed for each.
class TDescriptorFinder {
public:
  explicit TDescriptorFinder(platform::TStream& stream) : scanner_(stream, LocalHeaderScanWindow) {}

  // The descriptor behind data that starts at `dataStart`: the first signature whose
  // compressed size is its distance from there, else the first one. Its sizes are read with
  // 64 bits first when `wide` (the local header has a Zip64 field), else with 32 bits first.
  std::optional<TDescriptorValues> After(std::int64_t dataStart, bool wide) {
    while (!known_.empty() && known_.front() < dataStart)
      known_.pop_front();
    if (known_.empty() && frontier_ >= 0)
      frontier_ = std::max(frontier_, dataStart);
    std::optional<TDescriptorValues> first;
    for (std::size_t n = 0; n < MaxTries; ++n) {
      const std::int64_t at = n < known_.size() ? known_[n] : ScanNext();
      if (at < 0)
        break;
      const Bytes bytes = scanner_.ReadAt(at + 4, DataDescriptorMaxSize - 4);
      for (const std::size_t width :
           {wide ? std::size_t{8} : std::size_t{4}, wide ? std::size_t{4} : std::size_t{8}}) {
        const auto values = DecodeDescriptorBody(bytes, width);
        if (!values)
          continue;
        if (values->CompressedSize == static_cast<std::uint64_t>(at - dataStart))
          return values;
        if (!first)
          first = values;
      }
    }
    return first;
  }

private:
  static constexpr std::size_t MaxTries = 8;

  std::int64_t ScanNext() {
    if (frontier_ < 0)
      return -1;
    const std::int64_t at = scanner_.Find(frontier_, DescriptorSignatureBytes);
    frontier_ = at < 0 ? -1 : at + 1;
    if (at >= 0)
      known_.push_back(at);
    return at;
  }

  TForwardScanner scanner_;
  std::deque<std::int64_t> known_; // signatures found, from the current entry's data on
  std::int64_t frontier_ = 0;      // where the search goes on; -1 at the end
};

TVZDirManager::TVZDirManager(platform::TStream* archiveStream, TArchiveContext& archiver,
                             bool isNewArchive)
    : ArchiveStream(archiveStream), IsNewArchive(isNewArchive),
      IsCustomStream(archiveStream != archiver.ArchiveStream()), archiver_(archiver) {
  ResetCatalogue();
  if (IsNewArchive) {
    archiver_.VolumeInfo().SetFirst();
    if (!archiver_.SFXStub().empty())
      CopySfxStub();
  }
}

void TVZDirManager::ResetCatalogue() {
  Items.ClearItems();
  Items.SetCount(0);
  EndRecord = TEndRecord{};
}

std::vector<TVZDirManager::TFoundEndRecord> TVZDirManager::EndRecordCandidates() {
  const std::int64_t size = ArchiveStream->Size();
  const std::int64_t windowStart = size - std::min(size, EndRecordWindow);
  const Bytes window =
      ReadBytesAt(*ArchiveStream, windowStart, static_cast<std::size_t>(size - windowStart));
  std::vector<TFoundEndRecord> exact, trailed, cut;
  for (std::size_t i = window.size() >= EndRecordSize ? window.size() - EndRecordSize + 1 : 0;
       i-- > 0;) {
    if (!std::equal(std::begin(EndSignatureBytes), std::end(EndSignatureBytes), window.begin() + i))
      continue;
    const TEndRecord record = TEndRecord::Decode(std::span(window).subspan(i, EndRecordSize));
    const std::size_t after = window.size() - i - EndRecordSize;
    const std::size_t held = std::min<std::size_t>(record.CommentLength, after);
    const auto comment = window.begin() + static_cast<std::ptrdiff_t>(i + EndRecordSize);
    const auto behind = comment + static_cast<std::ptrdiff_t>(held);
    // Zeros behind an archive are padding (tape-style blocks, as bsdtar writes), not damage.
    const bool padded = std::all_of(behind, window.end(), [](std::uint8_t b) { return b == 0; });
    const bool commentCut = record.CommentLength > after;
    auto& kind = commentCut ? cut : padded ? exact : trailed;
    if (kind.size() == MaxEndRecordCandidates)
      continue;
    kind.push_back({windowStart + static_cast<std::int64_t>(i), record,
                    std::string(comment, behind),
                    padded ? 0 : static_cast<std::int64_t>(after - held), commentCut});
  }
  exact.insert(exact.end(), std::make_move_iterator(trailed.begin()),
               std::make_move_iterator(trailed.end()));
  exact.insert(exact.end(), std::make_move_iterator(cut.begin()),
               std::make_move_iterator(cut.end()));
  return exact;
}

std::optional<TVZDirManager::TFoundEndRecord> TVZDirManager::FindEndRecord() {
  std::vector<TFoundEndRecord> candidates = EndRecordCandidates();
  if (candidates.empty())
    return std::nullopt;
  return std::move(candidates.front());
}

void TVZDirManager::ReadCatalogue() {
  OverlappingEntries = 0;
  ReadItems();
  OverlappingEntries = MarkOverlappingEntries(Items, Rebuilt);
}

void TVZDirManager::ReadItems() {
  Rebuilt = false;
  TrailingBytes = 0;
  CommentCut = false;
  zip64RecordMissing_ = false;
  const std::vector<TFoundEndRecord> candidates = EndRecordCandidates();
  // An empty directory counts only when no record with entries reads cleanly: an empty
  // archive appended to another, or held in its comment, must not hide it.
  const TFoundEndRecord* empty = nullptr;
  for (const TFoundEndRecord& candidate : candidates) {
    if (ReadCatalogueOf(candidate)) {
      if (Items.Count() > 0 || IsMultiVolume())
        return TakeFindings(candidate);
      empty = empty ? empty : &candidate;
    } else if (IsMultiVolume()) {
      // The volumes of a set were opened for this record; no other one can be tried.
      break;
    }
  }
  if (empty && ReadCatalogueOf(*empty))
    return TakeFindings(*empty);
  try {
    RebuildFromLocalHeaders();
  } catch (const EVZException& error) {
    if (error.NativeError() == neInvalidArchive && zip64RecordMissing_)
      throw EVZException(neZip64EndRecordMissing, nullptr);
    throw;
  }
}

void TVZDirManager::TakeFindings(const TFoundEndRecord& found) {
  TrailingBytes = found.TrailingBytes;
  CommentCut = found.CommentCut;
}

bool TVZDirManager::ReadCatalogueOf(const TFoundEndRecord& found) {
  ResetCatalogue();
  StubSize = 0;
  HasZip64 = false;
  EndRecord = found.Record;
  ArchiveComment = found.Comment;
  std::int64_t working = found.Position;
  if (!ReadZip64Records(working) && NeedsZip64(EndRecord))
    return false;

  std::uint32_t firstVolume = EndRecord.CentralDirDisk != Marker16 ? EndRecord.CentralDirDisk
                              : HasZip64                           ? Zip64EndRecord.CentralDirDisk
                                                                   : 0;
  std::uint32_t lastVolume = EndRecord.DiskNumber != Marker16          ? EndRecord.DiskNumber
                             : HasZip64 && Zip64Locator.TotalDisks > 0 ? Zip64Locator.TotalDisks - 1
                                                                       : 0;
  TVZVolumeNumberInfo request;
  request.LastNumber = static_cast<std::int32_t>(lastVolume);
  request.SetNumber(static_cast<std::int32_t>(firstVolume));
  if (firstVolume == 0)
    request.SetFirst();
  TVZVolumeNumberInfo& open = archiver_.VolumeInfo();
  open.LastNumber = request.LastNumber;
  if (open.Kind == TVZVolumeNumberInfo::Last)
    open.SetLast();
  if (IsMultiVolume()) {
    archiver_.OpenVolumeFile(request);
    ArchiveStream = archiver_.ArchiveStream();
  }

  const std::uint64_t directorySize =
      HasZip64 ? Zip64EndRecord.CentralDirSize : EndRecord.CentralDirSize;
  const std::uint64_t directoryOffset =
      HasZip64 ? Zip64EndRecord.CentralDirOffset : EndRecord.CentralDirOffset;
  const std::uint64_t count = HasZip64 ? Zip64EndRecord.TotalEntries : EndRecord.TotalEntries;
  // A directory that cannot lie where the end record says, or that claims more entries than
  // its bytes can hold, is not the archive's.
  const std::uint64_t before = static_cast<std::uint64_t>(working);
  const std::uint64_t startAt = IsMultiVolume() ? directoryOffset : before - directorySize;
  if ((IsMultiVolume() ? directoryOffset > static_cast<std::uint64_t>(INT64_MAX)
                       : directorySize > before) ||
      count > static_cast<std::uint64_t>(INT32_MAX))
    return false;
  const std::int64_t start = static_cast<std::int64_t>(startAt);
  if (start > ArchiveStream->Size())
    return false;
  // A volume set's directory may go on over the following volumes: its size is the bound.
  const std::uint64_t room =
      IsMultiVolume() ? directorySize : static_cast<std::uint64_t>(ArchiveStream->Size() - start);
  if (count > room / CentralHeaderSize)
    return false;
  try {
    ReadCentralDirectory(start, count);
  } catch (const platform::Exception&) {
    return false;
  }
  if (IsMultiVolume())
    return true;
  // The directory fills exactly the bytes the record gives it, with as many entries as it
  // says: a count or size that was changed, or a directory that is not this record's, fails.
  if (ArchiveStream->Position() != working || EndRecord.EntriesOnDisk != EndRecord.TotalEntries)
    return false;
  if (lastVolume == 0) {
    DetectStubSize(working);
    for (std::int32_t i = 0; i < Items.Count(); ++i) {
      const TDirItem& item = Items.ItemAt(i);
      if (item.CompressedSize() == 0)
        continue;
      if (item.LocalHeaderOffset() < static_cast<std::uint64_t>(StubSize))
        RebaseOffsets();
      break;
    }
  }
  return LocalHeadersAgree(CheckEveryLocalHeader || found.TrailingBytes > 0 || found.CommentCut);
}

bool TVZDirManager::LocalHeadersAgree(bool everyOne) {
  const std::int32_t count = Items.Count();
  for (std::int32_t i = 0; i < count; ++i) {
    // The first and the last suffice for a record that ends the file as it should; behind
    // bytes that do not belong there, an archive stored in a cut one may be what was found.
    if (!everyOne && i > 0 && i < count - 1)
      i = count - 1;
    if (!LocalHeaderAgrees(Items.ItemAt(i)))
      return false;
  }
  return true;
}

bool TVZDirManager::LocalHeaderAgrees(const TDirItem& item) {
  const std::uint64_t offset = item.LocalHeaderOffset();
  if (offset > static_cast<std::uint64_t>(ArchiveStream->Size()))
    return false;
  const Bytes header = ReadBytesAt(*ArchiveStream, static_cast<std::int64_t>(offset),
                                   LocalHeaderSize + item.Header.NameLength);
  if (header.size() != LocalHeaderSize + item.Header.NameLength ||
      LoadLE32(header.data()) != LocalHeaderSignature)
    return false;
  return NameFieldOf(item, archiver_.Options().OEMFileNames) ==
         std::string(header.begin() + LocalHeaderSize, header.end());
}

bool TVZDirManager::ReadZip64Records(std::int64_t& working) {
  const std::int64_t locatorAt = working - static_cast<std::int64_t>(Zip64LocatorSize);
  const Bytes bytes =
      locatorAt >= 0 ? ReadBytesAt(*ArchiveStream, locatorAt, Zip64LocatorSize) : Bytes{};
  if (bytes.size() != Zip64LocatorSize)
    return false;
  const TZip64Locator locator = TZip64Locator::Decode(bytes);
  if (locator.Signature != Zip64LocatorSignature)
    return false;
  // Where the locator says, else right before it (the offsets of a prefixed archive may
  // count from its first entry); wholly before the locator either way.
  std::optional<std::int64_t> recordAt;
  if (locatorAt >= static_cast<std::int64_t>(Zip64EndRecordSize)) {
    const std::uint64_t latest = static_cast<std::uint64_t>(locatorAt) - Zip64EndRecordSize;
    for (const std::uint64_t at : {locator.Zip64EndRecordOffset, latest})
      if (at <= latest && IsZip64EndRecordAt(static_cast<std::int64_t>(at))) {
        recordAt = static_cast<std::int64_t>(at);
        break;
      }
  }
  if (!recordAt) {
    // Bytes that only look like a locator, in front of an end record that needs none, or a
    // record that is gone: this end record is no help then.
    zip64RecordMissing_ = zip64RecordMissing_ || NeedsZip64(EndRecord);
    return false;
  }
  const Bytes record = ReadBytesAt(*ArchiveStream, *recordAt, Zip64EndRecordSize);
  Zip64Locator = locator;
  Zip64EndRecord = TZip64EndRecord::Decode(record);
  HasZip64 = true;
  working = locatorAt;
  // The record may carry extensible data behind its fixed fields, as its size field says;
  // believed only where the record then ends right at the locator.
  const std::uint64_t size = Zip64EndRecord.RecordSize + 12;
  const bool abuts =
      size > Zip64EndRecordSize && Zip64EndRecord.RecordSize < Marker32 &&
      static_cast<std::uint64_t>(*recordAt) + size == static_cast<std::uint64_t>(working);
  working -=
      abuts ? static_cast<std::int64_t>(size) : static_cast<std::int64_t>(Zip64EndRecordSize);
  return true;
}

void TVZDirManager::ReadCentralDirectory(std::int64_t start, std::uint64_t count) {
  // Grown entry by entry: a count that the bytes do not bear out ends in a read error, not in
  // an allocation of its size.
  Items.SetCount(0);
  ArchiveStream->SetPosition(start);
  const bool oem = archiver_.Options().OEMFileNames;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(count); ++i) {
    if (IsMultiVolume() && ArchiveStream->Size() - ArchiveStream->Position() <
                               static_cast<std::int64_t>(CentralHeaderSize)) {
      TVZVolumeNumberInfo next = archiver_.VolumeInfo();
      next.SetNumber(next.Number + 1);
      if (next.Number == next.LastNumber)
        next.SetLast();
      archiver_.OpenVolumeFile(next);
      ArchiveStream = archiver_.ArchiveStream();
      ArchiveStream->SetPosition(0);
    }
    if (i == 0)
      CentralDirOffset = ArchiveStream->Position();
    TDirItem item = ReadCentralEntry(*ArchiveStream, oem);
    WideString name = std::move(item.Name);
    Items.SetCount(i + 1);
    Items.ItemAt(i) = std::move(item);
    Items.NameNewItem(i, name);
  }
}

bool TVZDirManager::IsZip64EndRecordAt(std::int64_t position) {
  const Bytes record = ReadBytesAt(*ArchiveStream, position, Zip64EndRecordSize);
  return record.size() == Zip64EndRecordSize &&
         TZip64EndRecord::Decode(record).Signature == Zip64EndRecordSignature;
}

bool TVZDirManager::IsMultiVolume() const {
  return archiver_.SpanningMode() != smNone;
}

void TVZDirManager::CopySfxStub() {
  platform::TFileStream stub(archiver_.SFXStub(), platform::fmOpenRead | platform::fmShareDenyNone);
  if (IsMultiVolume()) {
    TVZVolumeNumberInfo first;
    first.SetFirst();
    std::int64_t limit = VolumeSizeLimit(first, archiver_.SpanningOptions());
    if (limit > 0 && stub.Size() > limit)
      throw EVZException(neStubTooLarge, archiver_.Owner());
  }
  ArchiveStream->SetSize(0);
  ArchiveStream->SetPosition(0);
  ArchiveStream->CopyFrom(stub, 0);
  StubSize = stub.Size();
}

void TVZDirManager::DetectStubSize(std::int64_t workingPosition) {
  if (EndRecord.TotalEntries == 0 || Items.Count() == 0) {
    StubSize = workingPosition;
    return;
  }
  TForwardScanner scanner(*ArchiveStream, StubScanWindow);
  std::uint64_t start = Items.ItemAt(0).LocalHeaderOffset();
  if (start > static_cast<std::uint64_t>(scanner.StreamSize()))
    start = 0;
  for (std::int64_t candidate = static_cast<std::int64_t>(start);;) {
    candidate = scanner.Find(candidate, LocalSignatureBytes);
    if (candidate < 0)
      return;
    if (LocalHeaderMatchesFirstItem(candidate)) {
      StubSize = candidate;
      return;
    }
    ++candidate;
  }
}

bool TVZDirManager::LocalHeaderMatchesFirstItem(std::int64_t position) {
  Bytes bytes = ReadBytesAt(*ArchiveStream, position, LocalHeaderSize);
  if (bytes.size() < LocalHeaderSize)
    return false;
  TLocalFileHeader local = TLocalFileHeader::Decode(bytes);
  if (position + static_cast<std::int64_t>(LocalHeaderSize + local.NameLength) >
      ArchiveStream->Size())
    return false;
  if (position == 0)
    return true;
  const TCentralDirHeader& first = Items.ItemAt(0).Header;
  // A local header with a Zip64 field marks both sizes, the central one only those too large.
  auto sameSize = [](std::uint32_t local, std::uint32_t central) {
    return local == central || local == Marker32;
  };
  return local.VersionNeeded == first.VersionNeeded && local.Method == first.Method &&
         local.Time == first.Time && local.Date == first.Date && local.Crc32 == first.Crc32 &&
         sameSize(local.CompressedSize, first.CompressedSize) &&
         sameSize(local.UncompressedSize, first.UncompressedSize);
}

void TVZDirManager::RebaseOffsets() {
  // Every entry, directories and empty files too: the next update writes these offsets.
  for (std::int32_t i = 0; i < Items.Count(); ++i) {
    TDirItem& item = Items.ItemAt(i);
    SetLocalHeaderOffset(item, item.LocalHeaderOffset() + static_cast<std::uint64_t>(StubSize));
  }
}

std::int64_t TVZDirManager::ScanForSignature(std::int64_t start,
                                             std::span<const std::uint8_t> pattern) {
  TForwardScanner scanner(*ArchiveStream, StubScanWindow);
  return scanner.Find(start, pattern);
}

std::int64_t TVZDirManager::FindNextLocalHeader(std::int64_t start) {
  TForwardScanner scanner(*ArchiveStream, LocalHeaderScanWindow);
  std::int64_t hit = scanner.Find(start, LocalSignatureBytes);
  return hit >= 0 && hit + static_cast<std::int64_t>(LocalHeaderSize) <= scanner.StreamSize() ? hit
                                                                                              : -1;
}

void TVZDirManager::RebuildFromLocalHeaders() {
  Items.ClearItems();
  Rebuilt = true;
  if (IsMultiVolume())
    throw EVZException(neVolumeSetDamaged, nullptr);
  TForwardScanner scanner(*ArchiveStream, LocalHeaderScanWindow);
  auto nextHeader = [&](std::int64_t from) {
    std::int64_t hit = scanner.Find(from, LocalSignatureBytes);
    return hit >= 0 && hit + static_cast<std::int64_t>(LocalHeaderSize) <= scanner.StreamSize()
               ? hit
               : -1;
  };
  std::int64_t position = nextHeader(0);
  if (position < 0)
    throw EVZException(neInvalidArchive, nullptr);
  TDescriptorFinder descriptors(*ArchiveStream);
  for (; position >= 0; position = nextHeader(position + 4)) {
    TLocalFileHeader local = TLocalFileHeader::Decode(scanner.ReadAt(position, LocalHeaderSize));
    // A size at its marker is in the Zip64 field, and checked once that is read.
    if ((local.CompressedSize != Marker32 &&
         local.CompressedSize >= static_cast<std::uint64_t>(scanner.StreamSize())) ||
        local.ExtraLength > MaxRebuiltExtraLength)
      continue;
    AppendRebuiltItem(position, local, scanner, descriptors);
  }
  CentralDirOffset = ArchiveStream->Size();
}

void TVZDirManager::AppendRebuiltItem(std::int64_t position, const TLocalFileHeader& local,
                                      TForwardScanner& scanner, TDescriptorFinder& descriptors) {
  TDirItem item;
  TCentralDirHeader& h = item.Header;
  h.VersionMadeBy = h.VersionNeeded = local.VersionNeeded;
  h.Flag = local.Flag;
  h.Method = local.Method;
  h.Time = local.Time;
  h.Date = local.Date;
  h.Crc32 = local.Crc32;
  h.CompressedSize = local.CompressedSize;
  h.UncompressedSize = local.UncompressedSize;
  h.NameLength = local.NameLength;
  h.ExtraLength = local.ExtraLength;
  item.ActualMethod = local.Method;
  if ((local.Flag & FlagEncrypted) && local.VersionNeeded < VersionAesLimit)
    item.EncryptionAlgorithm = caPkzipClassic;

  const std::int64_t nameStart = position + static_cast<std::int64_t>(LocalHeaderSize);
  Bytes name = scanner.ReadAt(nameStart, local.NameLength);
  if (name.size() < local.NameLength)
    name.clear();
  item.ExtraFields =
      ParseExtraBlock(scanner.ReadAt(nameStart + local.NameLength, local.ExtraLength));
  InterpretEntryFields(item, name, archiver_.Options().OEMFileNames);
  DropNameBytesThatRepeatTheName(item);
  // A local header holds no attributes: only the name tells a directory; an empty file, or
  // an entry whose name was lost, is none.
  h.ExternalAttributes = item.Name.ends_with(u'/') ? AttrDirectory : AttrArchive;
  SetLocalHeaderOffset(item, static_cast<std::uint64_t>(position));

  if (local.Flag & FlagDataDescriptor) {
    const std::int64_t dataStart = nameStart + local.NameLength + local.ExtraLength;
    if (const auto found = descriptors.After(dataStart, local.CompressedSize == Marker32)) {
      h.Crc32 = found->Crc32;
      SetSizes(item, found->CompressedSize, found->UncompressedSize);
    }
  }

  if (item.CompressedSize() >= static_cast<std::uint64_t>(scanner.StreamSize()))
    return;
  std::int32_t index = Items.Count();
  Items.SetCount(index + 1);
  WideString itemName = std::move(item.Name);
  Items.ItemAt(index) = std::move(item);
  Items.NameNewItem(index, itemName);
}

} // namespace vorlune
