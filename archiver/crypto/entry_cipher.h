// The encryption of one entry's stored data, as entry compression drives it: a header in
// front of the data, every written block encrypted in place, a code after the data.
#pragma once

#include "archiver/container/byte_io.h"
#include "archiver/container/extra_fields.h"
#include "archiver/types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorlune {

class TEntryCipher {
public:
  virtual ~TEntryCipher() = default;

  // The bytes written in front of the data. The CRC-32 of the whole source is known by then
  // (classic entries read their source twice); it is 0 for AES entries, which need none.
  virtual Bytes Header(std::uint32_t sourceCrc32, std::uint16_t dosTime) = 0;
  // Encrypts `count` bytes in place.
  virtual void Encrypt(std::uint8_t* data, std::size_t count) = 0;
  // The bytes written after the data (empty when there are none).
  virtual Bytes Trailer() = 0;
  // The field that marks an AES entry: its headers then carry method 99 and this field
  // names the real method. None for the classic cipher.
  virtual std::optional<TExtraField> AesField() const { return std::nullopt; }
  // Whether the CRC-32 fields of the entry hold 0 in place of the data's CRC-32 (AE-2).
  virtual bool HidesCrc() const { return false; }
};

// The cipher for an entry with `password` under `algorithm`, whose data is stored with
// `actualMethod` (0 or 8) and whose source has `sourceSize` bytes: an AES entry of
// AesSmallestWithCrc bytes or more is AE-1, with its CRC-32, a smaller one AE-2.
std::unique_ptr<TEntryCipher> CreateEntryCipher(TVZCryptoAlgorithm algorithm,
                                                const std::string& password,
                                                std::uint16_t actualMethod,
                                                std::uint64_t sourceSize);

} // namespace vorlune
