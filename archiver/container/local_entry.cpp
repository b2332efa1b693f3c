#include "archiver/container/local_entry.h"

namespace vorlune {

namespace {

constexpr std::uint16_t LocalZip64DataSize = 16;

bool HasLocalZip64(const TDirItem& item) {
  return item.Header.UncompressedSize == Marker32;
}

std::size_t ExtraLength(const TDirItem& item) {
  std::size_t length = HasLocalZip64(item) ? 4 + LocalZip64DataSize : 0;
  for (const TExtraField& field : item.ExtraFields)
    if (field.HeaderId != Zip64ExtraId)
      length += 4 + field.DataSize;
  return length;
}

} // namespace

void EncodeLocalEntry(const TDirItem& item, const std::string& encodedName, Bytes& out) {
  TLocalFileHeader local;
  local.VersionNeeded = item.Header.VersionNeeded;
  local.Flag = item.Header.Flag;
  local.Method = item.Header.Method;
  local.Time = item.Header.Time;
  local.Date = item.Header.Date;
  local.Crc32 = item.Header.Crc32;
  // With a Zip64 field both sizes are in it, and both header fields hold the marker.
  local.CompressedSize = HasLocalZip64(item) ? Marker32 : item.Header.CompressedSize;
  local.UncompressedSize = item.Header.UncompressedSize;
  local.NameLength = static_cast<std::uint16_t>(encodedName.size());
  local.ExtraLength = static_cast<std::uint16_t>(ExtraLength(item));
  local.EncodeTo(out);

  TByteWriter w(out);
  w.Append(encodedName);
  if (HasLocalZip64(item)) {
    w.U16(Zip64ExtraId);
    w.U16(LocalZip64DataSize);
    w.U64(item.Zip64UncompressedSize);
    w.U64(item.Header.CompressedSize == Marker32 ? item.Zip64CompressedSize
                                                 : item.Header.CompressedSize);
  }
  TExtraFields others;
  for (const TExtraField& field : item.ExtraFields)
    if (field.HeaderId != Zip64ExtraId)
      others.push_back(field);
  EncodeExtraFields(others, out);
}

std::size_t LocalEntrySize(const TDirItem& item, std::size_t nameLength) {
  return LocalHeaderSize + nameLength + ExtraLength(item);
}

} // namespace vorlune
