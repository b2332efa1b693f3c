// The end of an archive: central directory, Zip64 end records when needed, end record.
#include "archiver/container/archive_context.h"
#include "archiver/container/central_entry.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/volume_io.h"

#include <algorithm>

namespace vorlune {

namespace {
constexpr std::size_t GatheredRecordBytes = 1 << 18;
} // namespace

void TVZDirManager::WriteCatalogue(platform::TStream* stream) {
  if (stream)
    ArchiveStream = stream;
  const std::int64_t end = ArchiveStream->Seek(0, platform::TSeekOrigin::soEnd);
  ArchiveStream->SetSize(end);
  CentralDirOffset = end;

  // In a split or spanned archive every header stays whole on one volume; the directory
  // starts where its first header lands, which may be the next volume.
  TVolumeWriter writer(archiver_, *ArchiveStream, false);
  std::uint32_t firstVolume = static_cast<std::uint32_t>(writer.Volume());
  const bool oem = archiver_.Options().OEMFileNames;
  std::uint64_t directorySize = 0;
  Bytes record;
  // One file takes its records in large writes: a write per record costs as much as the
  // copy of a whole unchanged archive.
  const bool gathered = !writer.MultiVolume();
  const auto writeRecords = [&] {
    writer.WriteOrFail(record.data(), static_cast<std::int64_t>(record.size()), 0);
    record.clear();
  };
  for (std::int32_t i = 0; i < Items.Count(); ++i) {
    const std::size_t start = record.size();
    EncodeCentralEntry(Items.ItemAt(i), oem, record);
    const auto size = static_cast<std::int64_t>(record.size() - start);
    if (!gathered)
      writer.KeepTogether(size);
    if (i == 0) {
      firstVolume = static_cast<std::uint32_t>(writer.Volume());
      CentralDirOffset = writer.Position();
    }
    directorySize += static_cast<std::uint64_t>(size);
    if (!gathered || record.size() >= GatheredRecordBytes)
      writeRecords();
  }
  if (!record.empty())
    writeRecords();
  const std::uint64_t count = static_cast<std::uint64_t>(Items.Count());
  const auto directoryStart = static_cast<std::uint64_t>(CentralDirOffset);

  const std::size_t comment = std::min<std::size_t>(ArchiveComment.size(), Marker16);
  HasZip64 = static_cast<std::uint64_t>(writer.Position()) >= Marker32 || count >= Marker16;
  writer.KeepTogether(static_cast<std::int64_t>(
      (HasZip64 ? Zip64EndRecordSize + Zip64LocatorSize : 0) + EndRecordSize + comment));
  const auto volume = static_cast<std::uint32_t>(writer.Volume());
  const auto directoryEnd = static_cast<std::uint64_t>(writer.Position());

  auto fit16 = [](std::uint64_t v) {
    return v > 0xFFFE ? Marker16 : static_cast<std::uint16_t>(v);
  };
  auto fit32 = [](std::uint64_t v) {
    return v >= Marker32 ? Marker32 : static_cast<std::uint32_t>(v);
  };
  EndRecord = TEndRecord{};
  EndRecord.DiskNumber = fit16(volume);
  EndRecord.CentralDirDisk = fit16(firstVolume);
  EndRecord.EntriesOnDisk = fit16(count);
  EndRecord.TotalEntries = fit16(count);
  EndRecord.CentralDirSize = fit32(directorySize);
  EndRecord.CentralDirOffset = fit32(directoryStart);
  EndRecord.CommentLength = static_cast<std::uint16_t>(comment);

  record.clear();
  if (HasZip64) {
    Zip64EndRecord = TZip64EndRecord{};
    Zip64EndRecord.DiskNumber = volume;
    Zip64EndRecord.CentralDirDisk = firstVolume;
    Zip64EndRecord.EntriesOnDisk = count;
    Zip64EndRecord.TotalEntries = count;
    Zip64EndRecord.CentralDirSize = directorySize;
    Zip64EndRecord.CentralDirOffset = directoryStart;
    Zip64Locator = TZip64Locator{};
    Zip64Locator.Zip64EndRecordDisk = volume;
    Zip64Locator.Zip64EndRecordOffset = directoryEnd;
    Zip64Locator.TotalDisks = volume + 1;
    Zip64EndRecord.EncodeTo(record);
    Zip64Locator.EncodeTo(record);
  }
  EndRecord.EncodeTo(record);
  TByteWriter(record).Append(ArchiveComment.substr(0, comment));
  writer.WriteOrFail(record.data(), static_cast<std::int64_t>(record.size()), 0);
  if (writer.MultiVolume())
    archiver_.FinishVolumes();
}

} // namespace vorlune
