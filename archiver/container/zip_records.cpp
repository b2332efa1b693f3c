#include "archiver/container/zip_records.h"

#include "platform/local_time.h"

#include <ctime>

namespace vorlune {

std::uint32_t DosDateTime(std::int64_t unixTime) {
  std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm local{};
  if (!platform::LocalTime(t, local) || local.tm_year < 80)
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

std::optional<TDescriptorValues> DecodeDescriptorBody(std::span<const std::uint8_t> bytes,
                                                      std::size_t width) {
  if (bytes.size() < 4 + 2 * width)
    return std::nullopt;
  TByteReader reader(bytes);
  TDescriptorValues values{reader.U32(), width == 4 ? reader.U32() : reader.U64(), 0};
  values.UncompressedSize = width == 4 ? reader.U32() : reader.U64();
  return values;
}

bool DataDescriptorAgrees(std::span<const std::uint8_t> bytes, std::uint32_t crc32,
                          std::uint64_t compressedSize, std::uint64_t uncompressedSize) {
  const bool hasSignature = bytes.size() >= 4 && LoadLE32(bytes.data()) == DataDescriptorSignature;
  for (const std::size_t skip : {std::size_t{0}, std::size_t{4}}) {
    if (skip && !hasSignature)
      continue;
    for (const std::size_t width : {std::size_t{4}, std::size_t{8}}) {
      const auto values = DecodeDescriptorBody(bytes.subspan(skip), width);
      if (values && values->Crc32 == crc32 && values->CompressedSize == compressedSize &&
          values->UncompressedSize == uncompressedSize)
        return true;
    }
  }
  return false;
}

bool LocalHeaderNeedsZip64(std::uint64_t uncompressedSize) {
  // deflate's worst case: 5 bytes per 16 KiB stored block plus a few bytes; encryption adds
  // at most 28 bytes (AES-256 salt, verifier and code).
  std::uint64_t worst = uncompressedSize + (uncompressedSize >> 12) + 64 + 28;
  return worst >= Marker32;
}

} // namespace vorlune
