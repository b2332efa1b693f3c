// The traditional PKWARE stream cipher of ZIP entries: three keys run over the password and
// then over every plain byte, and a 12-byte header whose last byte checks the password.
#pragma once

#include "archiver/container/byte_io.h"
#include "archiver/crypto/entry_cipher.h"
#include "platform/stream.h"

#include <cstdint>
#include <string>

namespace vorlune {

class ClassicKeys {
public:
  // The keys set from the password's bytes.
  explicit ClassicKeys(const std::string& password);

  void UpdateKeys(std::uint8_t plain);
  std::uint8_t KeyStreamByte() const;
  std::uint8_t EncryptByte(std::uint8_t plain);
  std::uint8_t DecryptByte(std::uint8_t cipher);
  // In place, byte after byte.
  void EncryptRange(std::uint8_t* data, std::size_t count);
  void DecryptRange(std::uint8_t* data, std::size_t count);

private:
  std::uint32_t key0_ = 0x12345678;
  std::uint32_t key1_ = 0x23456789;
  std::uint32_t key2_ = 0x34567890;
};

// Encrypts the data of one entry written with a password.
class TClassicEntryCipher : public TEntryCipher {
public:
  explicit TClassicEntryCipher(const std::string& password) : keys_(password) {}

  // Ten random bytes from the system's cryptographic generator, then the CRC-32's two high
  // bytes, encrypted.
  Bytes Header(std::uint32_t sourceCrc32, std::uint16_t dosTime) override;
  void Encrypt(std::uint8_t* data, std::size_t count) override { keys_.EncryptRange(data, count); }
  Bytes Trailer() override { return {}; }

private:
  ClassicKeys keys_;
};

constexpr std::size_t ClassicHeaderSize = 12;

// Reads the 12-byte header at the stream's position with `password` and tells whether its
// check byte fits: the high byte of the DOS time when `flag` has bit 3 (data descriptor),
// else the CRC-32's. `keys` are then ready for the data.
bool CheckClassicHeader(platform::TStream& input, ClassicKeys& keys, std::uint16_t flag,
                        std::uint16_t dosTime, std::uint32_t crc32);

} // namespace vorlune
