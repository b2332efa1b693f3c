// The fixed records of a ZIP archive, encoded and decoded in one place. All values are
// little-endian; a 32-bit field holding Marker32 (or a 16-bit one holding Marker16) has its
// real value in the Zip64 extra field or the Zip64 end records.
#pragma once

#include "archiver/container/byte_io.h"

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace vorlune {

constexpr std::uint32_t LocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t DataDescriptorSignature = 0x08074B50;
constexpr std::uint32_t CentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t Zip64EndRecordSignature = 0x06064B50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t EndRecordSignature = 0x06054B50;

constexpr std::uint32_t Marker32 = 0xFFFFFFFF;
constexpr std::uint16_t Marker16 = 0xFFFF;

constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t DataDescriptorSize = 16;
constexpr std::size_t Zip64EndRecordSize = 56;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t EndRecordSize = 22;

// Version made by and needed to extract.
constexpr std::uint16_t VersionZip64 = 45;    // 0x002D
constexpr std::uint16_t VersionOem = 20;      // 0x0014, MS-DOS host
constexpr std::uint16_t VersionNtfs = 0x0B14; // host 11, version 2.0
// The host of "version made by" for entries made here: Unix, whose tools then read the Unix
// mode in the high half of the external attributes.
constexpr std::uint8_t HostUnix = 3;
constexpr std::uint16_t HostUnixByte = HostUnix << 8;
constexpr std::uint16_t VersionAesLimit = 0x4114; // below it an encrypted entry may be ours

constexpr std::uint16_t FlagEncrypted = 0x0001;
constexpr std::uint16_t FlagDirectory = 0x0002; // what this archiver gives directory entries
constexpr std::uint16_t FlagDataDescriptor = 0x0008;
constexpr std::uint16_t FlagStrongEncryption = 0x0040;
constexpr std::uint16_t FlagUtf8 = 0x0800;

constexpr std::uint16_t MethodStored = 0;
constexpr std::uint16_t MethodDeflate = 8;
constexpr std::uint16_t MethodDeflate64 = 9;
constexpr std::uint16_t MethodAes = 99;

constexpr std::uint32_t AttrDirectory = 0x10;
constexpr std::uint32_t AttrArchive = 0x20;

// A record's fields written little-endian in order; the signature is always the record's own.
template <class Record> void EncodeRecord(Record record, Bytes& out) {
  record.Signature = Record::ExpectedSignature;
  TByteWriter writer(out);
  record.Fields([&](auto& value) { writer.Put(value); });
}

// A record read from its bytes; raises EVZException 35 when they are too few.
template <class Record> Record DecodeRecord(std::span<const std::uint8_t> bytes) {
  Record record;
  TByteReader reader(bytes);
  record.Fields(
      [&](auto& value) { value = reader.Get<std::remove_reference_t<decltype(value)>>(); });
  return record;
}

struct TLocalFileHeader {
  static constexpr std::uint32_t ExpectedSignature = LocalHeaderSignature;

  std::uint32_t Signature = LocalHeaderSignature; // as read; always written as the constant
  std::uint16_t VersionNeeded = 0;
  std::uint16_t Flag = 0;
  std::uint16_t Method = 0;
  std::uint16_t Time = 0;
  std::uint16_t Date = 0;
  std::uint32_t Crc32 = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;
  std::uint16_t NameLength = 0;
  std::uint16_t ExtraLength = 0;

  // The fields in the order the record holds them.
  template <class Visitor> void Fields(Visitor&& field) {
    field(Signature);
    field(VersionNeeded);
    field(Flag);
    field(Method);
    field(Time);
    field(Date);
    field(Crc32);
    field(CompressedSize);
    field(UncompressedSize);
    field(NameLength);
    field(ExtraLength);
  }
  void EncodeTo(Bytes& out) const { EncodeRecord(*this, out); }
  static TLocalFileHeader Decode(std::span<const std::uint8_t> bytes) {
    return DecodeRecord<TLocalFileHeader>(bytes);
  }
};

struct TCentralDirHeader {
  static constexpr std::uint32_t ExpectedSignature = CentralHeaderSignature;

  std::uint32_t Signature = CentralHeaderSignature; // as read; always written as the constant
  std::uint16_t VersionMadeBy = 0;
  std::uint16_t VersionNeeded = 0;
  std::uint16_t Flag = 0;
  std::uint16_t Method = 0;
  std::uint16_t Time = 0;
  std::uint16_t Date = 0;
  std::uint32_t Crc32 = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;
  std::uint16_t NameLength = 0;
  std::uint16_t ExtraLength = 0;
  std::uint16_t CommentLength = 0;
  std::uint16_t DiskNumberStart = 0;
  std::uint16_t InternalAttributes = 0;
  std::uint32_t ExternalAttributes = 0;
  std::uint32_t LocalHeaderOffset = 0;

  // The fields in the order the record holds them.
  template <class Visitor> void Fields(Visitor&& field) {
    field(Signature);
    field(VersionMadeBy);
    field(VersionNeeded);
    field(Flag);
    field(Method);
    field(Time);
    field(Date);
    field(Crc32);
    field(CompressedSize);
    field(UncompressedSize);
    field(NameLength);
    field(ExtraLength);
    field(CommentLength);
    field(DiskNumberStart);
    field(InternalAttributes);
    field(ExternalAttributes);
    field(LocalHeaderOffset);
  }
  void EncodeTo(Bytes& out) const { EncodeRecord(*this, out); }
  static TCentralDirHeader Decode(std::span<const std::uint8_t> bytes) {
    return DecodeRecord<TCentralDirHeader>(bytes);
  }
};

struct TDataDescriptor {
  static constexpr std::uint32_t ExpectedSignature = DataDescriptorSignature;

  std::uint32_t Signature = DataDescriptorSignature;
  std::uint32_t Crc32 = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;

  // The fields in the order the record holds them.
  template <class Visitor> void Fields(Visitor&& field) {
    field(Signature);
    field(Crc32);
    field(CompressedSize);
    field(UncompressedSize);
  }
  static TDataDescriptor Decode(std::span<const std::uint8_t> bytes) {
    return DecodeRecord<TDataDescriptor>(bytes);
  }
};

// A data descriptor's body, behind its signature if it has one: the CRC-32 and both sizes,
// each `width` bytes (4, or 8 in Zip64 entries); none when `bytes` are too few.
struct TDescriptorValues {
  std::uint32_t Crc32;
  std::uint64_t CompressedSize;
  std::uint64_t UncompressedSize;
};
std::optional<TDescriptorValues> DecodeDescriptorBody(std::span<const std::uint8_t> bytes,
                                                      std::size_t width);
// Whether `bytes`, read right behind an entry's data, begin with a data descriptor (with or
// without its signature, with 32- or 64-bit sizes) that gives `crc32` and both sizes.
bool DataDescriptorAgrees(std::span<const std::uint8_t> bytes, std::uint32_t crc32,
                          std::uint64_t compressedSize, std::uint64_t uncompressedSize);
// The longest form: signature, CRC-32 and two 64-bit sizes.
constexpr std::size_t DataDescriptorMaxSize = 24;

struct TZip64EndRecord {
  static constexpr std::uint32_t ExpectedSignature = Zip64EndRecordSignature;

  std::uint32_t Signature = Zip64EndRecordSignature;
  std::uint64_t RecordSize = 44;
  std::uint16_t VersionMadeBy = VersionZip64;
  std::uint16_t VersionNeeded = VersionZip64;
  std::uint32_t DiskNumber = 0;
  std::uint32_t CentralDirDisk = 0;
  std::uint64_t EntriesOnDisk = 0;
  std::uint64_t TotalEntries = 0;
  std::uint64_t CentralDirSize = 0;
  std::uint64_t CentralDirOffset = 0;

  // The fields in the order the record holds them.
  template <class Visitor> void Fields(Visitor&& field) {
    field(Signature);
    field(RecordSize);
    field(VersionMadeBy);
    field(VersionNeeded);
    field(DiskNumber);
    field(CentralDirDisk);
    field(EntriesOnDisk);
    field(TotalEntries);
    field(CentralDirSize);
    field(CentralDirOffset);
  }
  void EncodeTo(Bytes& out) const { EncodeRecord(*this, out); }
  static TZip64EndRecord Decode(std::span<const std::uint8_t> bytes) {
    return DecodeRecord<TZip64EndRecord>(bytes);
  }
};

struct TZip64Locator {
  static constexpr std::uint32_t ExpectedSignature = Zip64LocatorSignature;

  std::uint32_t Signature = Zip64LocatorSignature;
  std::uint32_t Zip64EndRecordDisk = 0;
  std::uint64_t Zip64EndRecordOffset = 0;
  std::uint32_t TotalDisks = 0;

  // The fields in the order the record holds them.
  template <class Visitor> void Fields(Visitor&& field) {
    field(Signature);
    field(Zip64EndRecordDisk);
    field(Zip64EndRecordOffset);
    field(TotalDisks);
  }
  void EncodeTo(Bytes& out) const { EncodeRecord(*this, out); }
  static TZip64Locator Decode(std::span<const std::uint8_t> bytes) {
    return DecodeRecord<TZip64Locator>(bytes);
  }
};

// The end of central directory record without its comment.
struct TEndRecord {
  static constexpr std::uint32_t ExpectedSignature = EndRecordSignature;

  std::uint32_t Signature = EndRecordSignature;
  std::uint16_t DiskNumber = 0;
  std::uint16_t CentralDirDisk = 0;
  std::uint16_t EntriesOnDisk = 0;
  std::uint16_t TotalEntries = 0;
  std::uint32_t CentralDirSize = 0;
  std::uint32_t CentralDirOffset = 0;
  std::uint16_t CommentLength = 0;

  // The fields in the order the record holds them.
  template <class Visitor> void Fields(Visitor&& field) {
    field(Signature);
    field(DiskNumber);
    field(CentralDirDisk);
    field(EntriesOnDisk);
    field(TotalEntries);
    field(CentralDirSize);
    field(CentralDirOffset);
    field(CommentLength);
  }
  void EncodeTo(Bytes& out) const { EncodeRecord(*this, out); }
  static TEndRecord Decode(std::span<const std::uint8_t> bytes) {
    return DecodeRecord<TEndRecord>(bytes);
  }
};

// MS-DOS date (high 16 bits) and time (low 16 bits) of a local time given as seconds since
// 1970 in UTC; years before 1980 clamp to 1980-01-01.
std::uint32_t DosDateTime(std::int64_t unixTime);
// The UTC seconds of a DOS date and time read as local time.
std::int64_t UnixTimeOfDos(std::uint16_t date, std::uint16_t time);

// Whether the local header of an entry of `uncompressedSize` bytes must carry the Zip64
// field: the data written could reach the 32-bit marker even when the source is smaller,
// because deflate may expand incompressible data and encryption adds its header and trailer.
bool LocalHeaderNeedsZip64(std::uint64_t uncompressedSize);

} // namespace vorlune
