// WinZip's AES encryption of one entry (vendor version 1 or 2, AE-1 or AE-2): keys from the
// password by PBKDF2-HMAC-SHA1, AES in WinZip's counter mode, and an HMAC-SHA1 code over the
// encrypted bytes. The stored data is salt, verification value, encrypted data, authentication
// code.
#pragma once

#include "archiver/container/byte_io.h"
#include "archiver/container/extra_fields.h"
#include "archiver/crypto/crypto_primitives.h"
#include "archiver/crypto/crypto_transform.h"
#include "platform/stream.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vorlune {

constexpr int AesKeyDerivationIterations = 1000;
constexpr std::size_t AesVerifierSize = 2;
constexpr std::size_t AesAuthenticationCodeSize = 10;
constexpr std::uint16_t AesVendorVersion = 2;
// AE-1 holds the real CRC-32 of the data; AE-2 (AesVendorVersion) holds 0 in its place.
constexpr std::uint16_t AesVendorVersionWithCrc = 1;
// Below this size an entry is written as AE-2: a CRC-32 would give small contents away.
constexpr std::uint64_t AesSmallestWithCrc = 20;

// The key bits of an AES algorithm (128, 192 or 256); 0 for the classic cipher.
int AesKeyBits(TVZCryptoAlgorithm algorithm);

// PBKDF2 (RFC 2898) with HMAC-SHA1: `length` bytes from every byte of `password`.
Bytes Pbkdf2HmacSha1(const std::string& password, std::span<const std::uint8_t> salt,
                     int iterations, std::size_t length);

class TAESCryptoTransform : public TVZCryptoTransform {
public:
  // `keyBits` 128, 192 or 256 (anything else raises); `actualMethod` is the method of the
  // data before encryption, named in the extra field. No keys until SetTransformPassword.
  TAESCryptoTransform(int keyBits, std::uint16_t actualMethod,
                      std::uint16_t vendorVersion = AesVendorVersion);
  // Wipes the key stream; the keys live only in the primitives.
  ~TAESCryptoTransform() override;
  TAESCryptoTransform(const TAESCryptoTransform&) = delete;
  TAESCryptoTransform& operator=(const TAESCryptoTransform&) = delete;

  std::size_t KeyLength() const { return keyLength_; }
  std::size_t SaltSize() const { return keyLength_ / 2; }
  // Salt and verification value in front of the data, and the code after it.
  std::size_t Overhead() const { return SaltSize() + AesVerifierSize + AesAuthenticationCodeSize; }

  // Derives the keys and the verification value from `password` and the salt, and starts
  // the counter and the HMAC afresh. The salt is the one read by ReadEncryptionHeader in
  // decrypt mode, otherwise a new random one. Every byte of the password counts, however
  // long it is.
  void SetTransformPassword(const std::string& password);
  // The salt followed by the verification value. Needs a password.
  Bytes EncryptionHeaderBytes() const;
  // In place. Encryption feeds the HMAC with the result, decryption with the input; both
  // continue the counter, so data may come in chunks of any size.
  void EncryptRangeAes(std::uint8_t* data, std::size_t count);
  void DecryptRangeAes(std::uint8_t* data, std::size_t count);
  // The first 10 bytes of the HMAC of everything encrypted or decrypted so far; ends the
  // HMAC, so it is taken once, after the last byte.
  Bytes AuthenticationCode();

  // Reading side. ReadEncryptionHeader reads salt and stored verification value at the
  // stream's position; false on a short read.
  bool ReadEncryptionHeader(platform::TStream& input);
  // Sets the keys from `password` and the salt read, and tells whether the derived
  // verification value equals the stored one.
  bool CheckPasswordAes(const std::string& password);
  // Reads the stored code at the stream's position; false on a short read.
  bool ReadAuthenticationCode(platform::TStream& input);
  // True when the code computed over the data differs from the stored one.
  bool AuthenticationFails();

  // Header ID 0x9901: vendor version, "AE", strength 1 to 3, the actual method.
  TExtraField AesExtraField() const;

private:
  static constexpr std::size_t KeyStreamBlocks = 256;

  void ApplyKeyStream(std::uint8_t* data, std::size_t count);
  void RefillKeyStream();
  void FeedMac(const std::uint8_t* data, std::size_t count);

  std::size_t keyLength_;
  std::uint16_t actualMethod_;
  std::uint16_t vendorVersion_;
  Bytes salt_;
  bool saltRead_ = false;
  std::array<std::uint8_t, AesVerifierSize> verifier_{};
  std::array<std::uint8_t, AesVerifierSize> storedVerifier_{};
  Bytes storedCode_;
  Bytes code_; // set when the HMAC is ended
  std::optional<TAesEcbEncryptor> cipher_;
  std::optional<THmacSha1> mac_;
  // WinZip's counter: little-endian over the first 8 bytes, bytes 8 to 15 stay 0.
  std::array<std::uint8_t, AesBlockSize> counter_{};
  // Key stream of several counter values at once; `position_` is the next unused byte.
  std::array<std::uint8_t, AesBlockSize * KeyStreamBlocks> keyStream_{};
  std::size_t position_ = AesBlockSize * KeyStreamBlocks;
};

} // namespace vorlune
