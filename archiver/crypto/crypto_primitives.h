// The cryptography WinZip's AES encryption rests on, from the system's library: OpenSSL on
// Linux, CNG on Windows. A failure raises platform::Exception naming the step, never the
// secret involved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vorlune {

constexpr std::size_t AesBlockSize = 16;
constexpr std::size_t Sha1Size = 20;

// Fills `out` from the system's secure generator; used for encryption headers.
void RandomBytes(std::span<std::uint8_t> out);

// PBKDF2 (RFC 2898) with HMAC-SHA1 over every byte of `password`, NULs included.
void DeriveKeyPbkdf2HmacSha1(std::string_view password, std::span<const std::uint8_t> salt,
                             unsigned iterations, std::span<std::uint8_t> out);

// Zeroes `bytes` in a way the compiler keeps, for keys about to be dropped.
void SecureWipe(std::span<std::uint8_t> bytes);

// Compares in a time that does not depend on where the bytes differ.
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The raw AES block function under one key of 16, 24 or 32 bytes.
class TAesEcbEncryptor {
public:
  explicit TAesEcbEncryptor(std::span<const std::uint8_t> key);
  ~TAesEcbEncryptor();
  TAesEcbEncryptor(TAesEcbEncryptor&& other) noexcept;
  TAesEcbEncryptor& operator=(TAesEcbEncryptor&& other) noexcept;

  // `blocks` blocks of 16 bytes each; `in` may equal `out`.
  void EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);

private:
  struct TState;
  std::unique_ptr<TState> state_;
};

class THmacSha1 {
public:
  explicit THmacSha1(std::span<const std::uint8_t> key);
  ~THmacSha1();
  THmacSha1(THmacSha1&& other) noexcept;
  THmacSha1& operator=(THmacSha1&& other) noexcept;

  void Update(std::span<const std::uint8_t> data);
  // Ends the HMAC: Update and Final raise afterwards.
  std::array<std::uint8_t, Sha1Size> Final();

private:
  struct TState;
  std::unique_ptr<TState> state_;
};

} // namespace vorlune
