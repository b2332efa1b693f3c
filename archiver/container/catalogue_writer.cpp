// The end of an archive: central directory, Zip64 end records when needed, end record.
#include "archiver/archiver.h"
#include "archiver/container/central_entry.h"
#include "archiver/container/dir_manager.h"

namespace vorlune {

void TVZDirManager::WriteCatalogue(platform::TStream* stream) {
  if (stream)
    ArchiveStream = stream;
  const std::int64_t directoryStart = ArchiveStream->Seek(0, platform::TSeekOrigin::soEnd);
  ArchiveStream->SetSize(directoryStart);
  CentralDirOffset = directoryStart;

  const std::uint32_t volume =
      static_cast<std::uint32_t>(std::max(archiver_.VolumeInfo().Number, 0));
  const bool oem = archiver_.Options().OEMFileNames;
  Bytes record;
  for (std::int32_t i = 0; i < Items.Count(); ++i) {
    record.clear();
    EncodeCentralEntry(Items.ItemAt(i), oem, record);
    WriteBytes(record);
  }
  const std::int64_t directoryEnd = ArchiveStream->Position();
  const std::uint64_t directorySize = static_cast<std::uint64_t>(directoryEnd - directoryStart);
  const std::uint64_t count = static_cast<std::uint64_t>(Items.Count());

  auto fit16 = [](std::uint64_t v) {
    return v > 0xFFFE ? Marker16 : static_cast<std::uint16_t>(v);
  };
  auto fit32 = [](std::uint64_t v) {
    return v >= Marker32 ? Marker32 : static_cast<std::uint32_t>(v);
  };
  EndRecord = TEndRecord{};
  EndRecord.DiskNumber = fit16(volume);
  EndRecord.CentralDirDisk = fit16(volume);
  EndRecord.EntriesOnDisk = fit16(count);
  EndRecord.TotalEntries = fit16(count);
  EndRecord.CentralDirSize = fit32(directorySize);
  EndRecord.CentralDirOffset = fit32(static_cast<std::uint64_t>(directoryStart));
  EndRecord.CommentLength = static_cast<std::uint16_t>(ArchiveComment.size());

  record.clear();
  HasZip64 = static_cast<std::uint64_t>(directoryEnd) >= Marker32 || count >= Marker16;
  if (HasZip64) {
    Zip64EndRecord = TZip64EndRecord{};
    Zip64EndRecord.DiskNumber = volume;
    Zip64EndRecord.CentralDirDisk = volume;
    Zip64EndRecord.EntriesOnDisk = count;
    Zip64EndRecord.TotalEntries = count;
    Zip64EndRecord.CentralDirSize = directorySize;
    Zip64EndRecord.CentralDirOffset = static_cast<std::uint64_t>(directoryStart);
    Zip64Locator = TZip64Locator{};
    Zip64Locator.Zip64EndRecordDisk = volume;
    Zip64Locator.Zip64EndRecordOffset = static_cast<std::uint64_t>(directoryEnd);
    Zip64Locator.TotalDisks = volume + 1;
    Zip64EndRecord.EncodeTo(record);
    Zip64Locator.EncodeTo(record);
  }
  EndRecord.EncodeTo(record);
  TByteWriter(record).Append(ArchiveComment.substr(0, EndRecord.CommentLength));
  WriteBytes(record);
}

void TVZDirManager::WriteBytes(const Bytes& bytes) {
  if (ArchiveStream->Write(bytes.data(), static_cast<std::int64_t>(bytes.size())) !=
      static_cast<std::int64_t>(bytes.size()))
    throw EVZException(46, &archiver_);
}

} // namespace vorlune
