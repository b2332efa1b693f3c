#include "archiver/crypto/classic_cipher.h"

#include "archiver/container/zip_records.h"
#include "archiver/crypto/crypto_primitives.h"

#include <span>
#include <zlib.h>

namespace vorlune {

namespace {

std::uint32_t Crc32Step(std::uint32_t key, std::uint8_t byte) {
  static const z_crc_t* table = get_crc_table();
  return table[(key ^ byte) & 0xFF] ^ (key >> 8);
}

} // namespace

ClassicKeys::ClassicKeys(const std::string& password) {
  for (char c : password)
    UpdateKeys(static_cast<std::uint8_t>(c));
}

void ClassicKeys::UpdateKeys(std::uint8_t plain) {
  key0_ = Crc32Step(key0_, plain);
  key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
  key2_ = Crc32Step(key2_, static_cast<std::uint8_t>(key1_ >> 24));
}

std::uint8_t ClassicKeys::KeyStreamByte() const {
  const std::uint32_t t = (key2_ | 2) & 0xFFFF;
  return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}

std::uint8_t ClassicKeys::EncryptByte(std::uint8_t plain) {
  const std::uint8_t k = KeyStreamByte();
  UpdateKeys(plain);
  return plain ^ k;
}

std::uint8_t ClassicKeys::DecryptByte(std::uint8_t cipher) {
  const std::uint8_t plain = cipher ^ KeyStreamByte();
  UpdateKeys(plain);
  return plain;
}

void ClassicKeys::EncryptRange(std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    data[i] = EncryptByte(data[i]);
}

void ClassicKeys::DecryptRange(std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    data[i] = DecryptByte(data[i]);
}

Bytes TClassicEntryCipher::Header(std::uint32_t sourceCrc32, std::uint16_t) {
  Bytes header(ClassicHeaderSize);
  RandomBytes(std::span(header).first(10));
  header[10] = static_cast<std::uint8_t>(sourceCrc32 >> 16);
  header[11] = static_cast<std::uint8_t>(sourceCrc32 >> 24);
  keys_.EncryptRange(header.data(), header.size());
  return header;
}

bool CheckClassicHeader(platform::TStream& input, ClassicKeys& keys, std::uint16_t flag,
                        std::uint16_t dosTime, std::uint32_t crc32) {
  std::uint8_t header[ClassicHeaderSize];
  if (input.Read(header, ClassicHeaderSize) != static_cast<std::int64_t>(ClassicHeaderSize))
    return false;
  keys.DecryptRange(header, ClassicHeaderSize);
  const auto expected =
      static_cast<std::uint8_t>(flag & FlagDataDescriptor ? dosTime >> 8 : crc32 >> 24);
  return header[ClassicHeaderSize - 1] == expected;
}

} // namespace vorlune
