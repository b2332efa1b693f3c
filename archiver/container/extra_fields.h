// Extra fields of ZIP headers: the block of fields as a whole, and the kinds this archiver
// reads or writes itself (Zip64, the "NUCX" Unicode name, Info-ZIP's Unicode path and
// extended timestamp, AES).
#pragma once

#include "archiver/container/byte_io.h"
#include "archiver/types.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vorlune {

constexpr std::uint16_t Zip64ExtraId = 0x0001;
constexpr std::uint16_t UnicodeNameExtraId = 0x554E;
constexpr std::uint16_t InfoZipUnicodePathId = 0x7075;
constexpr std::uint16_t AesExtraId = 0x9901;
constexpr std::uint16_t ExtendedTimestampId = 0x5455;

// One field. Its data lies in a block from Offset on: the whole extra block it was read from,
// shared by every field of that block (one allocation however many fields there are), or a
// block of its own. Copies of a field share the block; a field may have no block at all.
struct TExtraField {
  std::uint16_t HeaderId = 0;
  std::uint16_t DataSize = 0;
  std::uint32_t Offset = 0;
  std::shared_ptr<const Bytes> Data;

  // The field's data: DataSize bytes, fewer when the block ends before.
  std::span<const std::uint8_t> Span() const {
    if (!Data || Offset >= Data->size())
      return {};
    return std::span<const std::uint8_t>(*Data).subspan(
        Offset, std::min<std::size_t>(DataSize, Data->size() - Offset));
  }
  // The same field with a block of its own.
  TExtraField DeepCopy() const;
};
using TExtraFields = std::vector<TExtraField>;

TExtraField MakeExtraField(std::uint16_t headerId, Bytes data);

// Splits a block into fields. A field that declares more data than the block has left is
// cut to what is left; trailing bytes too few for a field header are dropped. The fields
// share a copy of the block, or the block itself when it is given shared.
TExtraFields ParseExtraBlock(std::span<const std::uint8_t> block);
TExtraFields ParseExtraBlock(const std::shared_ptr<const Bytes>& block);
// Header ID, data size and data of each field in order.
void EncodeExtraFields(const TExtraFields& fields, Bytes& out);

// The values of a Zip64 field that the header marks. A value is read only when the header
// holds its marker and the value lies wholly inside the data.
struct TZip64Values {
  std::optional<std::uint64_t> UncompressedSize;
  std::optional<std::uint64_t> CompressedSize;
  std::optional<std::uint64_t> LocalHeaderOffset;
  std::optional<std::uint32_t> DiskStart;
};
struct TZip64Markers {
  bool UncompressedSize = false;
  bool CompressedSize = false;
  bool LocalHeaderOffset = false;
  bool DiskStart = false;
};
TZip64Values ReadZip64Field(std::span<const std::uint8_t> data, const TZip64Markers& markers);
// The data of a Zip64 field holding the marked values in order (empty when none is marked).
Bytes Zip64FieldData(const TZip64Markers& markers, std::uint64_t uncompressedSize,
                     std::uint64_t compressedSize, std::uint64_t localHeaderOffset,
                     std::uint32_t diskStart);

// "NUCX", the count of UTF-16 units, the units. A field whose count exceeds its data is
// ignored, as is one that does not begin with "NUCX".
std::optional<WideString> ParseUnicodeNameField(std::span<const std::uint8_t> data);
TExtraField MakeUnicodeNameField(const WideString& name);

// Info-ZIP's Unicode path: version 1, the CRC-32 of the name field's bytes, the UTF-8 name.
// Counts only when the CRC matches `nameBytes`.
std::optional<WideString> ParseInfoZipUnicodePath(std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t> nameBytes);
TExtraField MakeInfoZipUnicodePath(const WideString& name, std::span<const std::uint8_t> nameBytes);

// Info-ZIP's extended timestamp: a flag byte, then the modification time (flag bit 0) as
// unsigned 32-bit seconds since 1970 UTC; the access and creation times that may follow in a
// local header are not read. The field is made only for times it can hold.
std::optional<std::int64_t> ParseExtendedTimestamp(std::span<const std::uint8_t> data);
std::optional<TExtraField> MakeExtendedTimestamp(std::int64_t unixTime);

struct TAesExtra {
  std::uint16_t VendorVersion = 2;
  std::uint16_t VendorId = 0x4541; // "AE"
  std::uint8_t Strength = 3;       // 1: 128, 2: 192, 3: 256 bits
  std::uint16_t ActualMethod = 0;
};
std::optional<TAesExtra> ParseAesField(std::span<const std::uint8_t> data);
TExtraField MakeAesField(const TAesExtra& aes);

// CRC-32 of ZIP (reflected 0xEDB88320) of a whole buffer.
std::uint32_t Crc32Of(std::span<const std::uint8_t> bytes);

} // namespace vorlune
