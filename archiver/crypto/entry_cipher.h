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
  // (classic entries read their source twice); it is 0 for AES entries, which hold none.
  virtual Bytes Header(std::uint32_t sourceCrc32, std::uint16_t dosTime) = 0;
  // Encrypts `count` bytes in place.
  virtual void Encrypt(std::uint8_t* data, std::size_t count) = 0;
  // The bytes written after the data (empty when there are none).
  virtual Bytes Trailer() = 0;
  // The field that marks an AES entry (AE-2): its headers then carry method 99, this field
  // names the real method, and the CRC-32 fields hold 0. None for the classic cipher.
  virtual std::optional<TExtraField> AesField() const { return std::nullopt; }
};

// The cipher for an entry with `password` under `algorithm`, whose data is stored with
// `actualMethod` (0 or 8).
std::unique_ptr<TEntryCipher> CreateEntryCipher(TVZCryptoAlgorithm algorithm,
                                                const std::string& password,
                                                std::uint16_t actualMethod);

} // namespace vorlune
