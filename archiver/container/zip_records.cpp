#include "archiver/container/zip_records.h"

#include <ctime>

namespace vorlune {

void TLocalFileHeader::EncodeTo(Bytes& out) const {
  TByteWriter w(out);
  w.U32(LocalHeaderSignature);
  w.U16(VersionNeeded);
  w.U16(Flag);
  w.U16(Method);
  w.U16(Time);
  w.U16(Date);
  w.U32(Crc32);
  w.U32(CompressedSize);
  w.U32(UncompressedSize);
  w.U16(NameLength);
  w.U16(ExtraLength);
}

TLocalFileHeader TLocalFileHeader::Decode(std::span<const std::uint8_t> bytes) {
  TByteReader r(bytes);
  TLocalFileHeader h;
  h.Signature = r.U32();
  h.VersionNeeded = r.U16();
  h.Flag = r.U16();
  h.Method = r.U16();
  h.Time = r.U16();
  h.Date = r.U16();
  h.Crc32 = r.U32();
  h.CompressedSize = r.U32();
  h.UncompressedSize = r.U32();
  h.NameLength = r.U16();
  h.ExtraLength = r.U16();
  return h;
}

void TCentralDirHeader::EncodeTo(Bytes& out) const {
  TByteWriter w(out);
  w.U32(CentralHeaderSignature);
  w.U16(VersionMadeBy);
  w.U16(VersionNeeded);
  w.U16(Flag);
  w.U16(Method);
  w.U16(Time);
  w.U16(Date);
  w.U32(Crc32);
  w.U32(CompressedSize);
  w.U32(UncompressedSize);
  w.U16(NameLength);
  w.U16(ExtraLength);
  w.U16(CommentLength);
  w.U16(DiskNumberStart);
  w.U16(InternalAttributes);
  w.U32(ExternalAttributes);
  w.U32(LocalHeaderOffset);
}

TCentralDirHeader TCentralDirHeader::Decode(std::span<const std::uint8_t> bytes) {
  TByteReader r(bytes);
  TCentralDirHeader h;
  h.Signature = r.U32();
  h.VersionMadeBy = r.U16();
  h.VersionNeeded = r.U16();
  h.Flag = r.U16();
  h.Method = r.U16();
  h.Time = r.U16();
  h.Date = r.U16();
  h.Crc32 = r.U32();
  h.CompressedSize = r.U32();
  h.UncompressedSize = r.U32();
  h.NameLength = r.U16();
  h.ExtraLength = r.U16();
  h.CommentLength = r.U16();
  h.DiskNumberStart = r.U16();
  h.InternalAttributes = r.U16();
  h.ExternalAttributes = r.U32();
  h.LocalHeaderOffset = r.U32();
  return h;
}

TDataDescriptor TDataDescriptor::Decode(std::span<const std::uint8_t> bytes) {
  TByteReader r(bytes);
  TDataDescriptor d;
  d.Signature = r.U32();
  d.Crc32 = r.U32();
  d.CompressedSize = r.U32();
  d.UncompressedSize = r.U32();
  return d;
}

void TZip64EndRecord::EncodeTo(Bytes& out) const {
  TByteWriter w(out);
  w.U32(Zip64EndRecordSignature);
  w.U64(RecordSize);
  w.U16(VersionMadeBy);
  w.U16(VersionNeeded);
  w.U32(DiskNumber);
  w.U32(CentralDirDisk);
  w.U64(EntriesOnDisk);
  w.U64(TotalEntries);
  w.U64(CentralDirSize);
  w.U64(CentralDirOffset);
}

TZip64EndRecord TZip64EndRecord::Decode(std::span<const std::uint8_t> bytes) {
  TByteReader r(bytes);
  TZip64EndRecord e;
  e.Signature = r.U32();
  e.RecordSize = r.U64();
  e.VersionMadeBy = r.U16();
  e.VersionNeeded = r.U16();
  e.DiskNumber = r.U32();
  e.CentralDirDisk = r.U32();
  e.EntriesOnDisk = r.U64();
  e.TotalEntries = r.U64();
  e.CentralDirSize = r.U64();
  e.CentralDirOffset = r.U64();
  return e;
}

void TZip64Locator::EncodeTo(Bytes& out) const {
  TByteWriter w(out);
  w.U32(Zip64LocatorSignature);
  w.U32(Zip64EndRecordDisk);
  w.U64(Zip64EndRecordOffset);
  w.U32(TotalDisks);
}

TZip64Locator TZip64Locator::Decode(std::span<const std::uint8_t> bytes) {
  TByteReader r(bytes);
  TZip64Locator l;
  l.Signature = r.U32();
  l.Zip64EndRecordDisk = r.U32();
  l.Zip64EndRecordOffset = r.U64();
  l.TotalDisks = r.U32();
  return l;
}

void TEndRecord::EncodeTo(Bytes& out) const {
  TByteWriter w(out);
  w.U32(EndRecordSignature);
  w.U16(DiskNumber);
  w.U16(CentralDirDisk);
  w.U16(EntriesOnDisk);
  w.U16(TotalEntries);
  w.U32(CentralDirSize);
  w.U32(CentralDirOffset);
  w.U16(CommentLength);
}

TEndRecord TEndRecord::Decode(std::span<const std::uint8_t> bytes) {
  TByteReader r(bytes);
  TEndRecord e;
  e.Signature = r.U32();
  e.DiskNumber = r.U16();
  e.CentralDirDisk = r.U16();
  e.EntriesOnDisk = r.U16();
  e.TotalEntries = r.U16();
  e.CentralDirSize = r.U32();
  e.CentralDirOffset = r.U32();
  e.CommentLength = r.U16();
  return e;
}

std::uint32_t DosDateTime(std::int64_t unixTime) {
  std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm local{};
  if (!localtime_r(&t, &local) || local.tm_year < 80)
    return (1u << 5 | 1u) << 16; // 1980-01-01 00:00:00
  std::uint32_t date = static_cast<std::uint32_t>((local.tm_year - 80) << 9 |
                                                  (local.tm_mon + 1) << 5 | local.tm_mday);
  std::uint32_t time =
      static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return date << 16 | time;
}

std::int64_t UnixTimeOfDos(std::uint16_t date, std::uint16_t time) {
  std::tm local{};
  local.tm_year = (date >> 9) + 80;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

bool LocalHeaderNeedsZip64(std::uint64_t uncompressedSize) {
  // deflate's worst case: 5 bytes per 16 KiB stored block plus a few bytes; encryption adds
  // at most 28 bytes (AES-256 salt, verifier and code).
  std::uint64_t worst = uncompressedSize + (uncompressedSize >> 12) + 64 + 28;
  return worst >= Marker32;
}

} // namespace vorlune
