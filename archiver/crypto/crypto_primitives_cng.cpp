#include "archiver/crypto/crypto_primitives.h"
#include "platform/exceptions.h"

#include <climits>
#include <string>

// <bcrypt.h> uses the types <windows.h> declares, so the order stays.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace vorlune {

namespace {

// Says which step failed, never with what.
[[noreturn]] void CryptoFailure(const char* step) {
  throw platform::Exception(std::string("AES encryption failed: ") + step);
}

bool Failed(NTSTATUS status) {
  return !BCRYPT_SUCCESS(status);
}

bool FitsUlong(std::size_t size) {
  return size <= ULONG_MAX;
}

// CNG takes its input buffers as non-const pointers but never writes them.
PUCHAR Input(const void* bytes) {
  return static_cast<PUCHAR>(const_cast<void*>(bytes));
}

struct TProviderClose {
  void operator()(BCRYPT_ALG_HANDLE provider) const { BCryptCloseAlgorithmProvider(provider, 0); }
};

struct TKeyDestroy {
  void operator()(BCRYPT_KEY_HANDLE key) const { BCryptDestroyKey(key); }
};

struct THashDestroy {
  void operator()(BCRYPT_HASH_HANDLE hash) const { BCryptDestroyHash(hash); }
};

using TProvider = std::unique_ptr<void, TProviderClose>;

TProvider OpenProvider(LPCWSTR algorithm, ULONG flags, const char* step) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (Failed(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, flags)))
    CryptoFailure(step);
  return TProvider(provider);
}

TProvider OpenHmacSha1(const char* step) {
  return OpenProvider(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, step);
}

} // namespace

void RandomBytes(std::span<std::uint8_t> out) {
  if (!FitsUlong(out.size()) ||
      Failed(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                             BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw platform::Exception("No random bytes for the encryption header");
}

void DeriveKeyPbkdf2HmacSha1(std::string_view password, std::span<const std::uint8_t> salt,
                             unsigned iterations, std::span<std::uint8_t> out) {
  if (!FitsUlong(password.size()))
    CryptoFailure("password too long");
  if (!FitsUlong(salt.size()) || iterations == 0 || !FitsUlong(out.size()))
    CryptoFailure("key derivation");
  const TProvider hmac = OpenHmacSha1("key derivation");
  if (Failed(BCryptDeriveKeyPBKDF2(hmac.get(), Input(password.data()),
                                   static_cast<ULONG>(password.size()), Input(salt.data()),
                                   static_cast<ULONG>(salt.size()), iterations, out.data(),
                                   static_cast<ULONG>(out.size()), 0)))
    CryptoFailure("key derivation");
}

void SecureWipe(std::span<std::uint8_t> bytes) {
  SecureZeroMemory(bytes.data(), bytes.size());
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size())
    return false;
  // Every byte is looked at: no early exit tells where a difference is.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference = static_cast<std::uint8_t>(difference | (a[i] ^ b[i]));
  return difference == 0;
}

// Members end in reverse order: the key before the provider it was made with.
struct TAesEcbEncryptor::TState {
  TProvider provider;
  std::unique_ptr<void, TKeyDestroy> key;
};

TAesEcbEncryptor::TAesEcbEncryptor(std::span<const std::uint8_t> key)
    : state_(std::make_unique<TState>()) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32)
    CryptoFailure("AES key");
  state_->provider = OpenProvider(BCRYPT_AES_ALGORITHM, 0, "AES key");
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (Failed(BCryptSetProperty(state_->provider.get(), BCRYPT_CHAINING_MODE,
                               Input(BCRYPT_CHAIN_MODE_ECB), sizeof BCRYPT_CHAIN_MODE_ECB, 0)) ||
      Failed(BCryptGenerateSymmetricKey(state_->provider.get(), &handle, nullptr, 0,
                                        Input(key.data()), static_cast<ULONG>(key.size()), 0)))
    CryptoFailure("AES key");
  state_->key.reset(handle);
}

TAesEcbEncryptor::~TAesEcbEncryptor() = default;
TAesEcbEncryptor::TAesEcbEncryptor(TAesEcbEncryptor&& other) noexcept = default;
TAesEcbEncryptor& TAesEcbEncryptor::operator=(TAesEcbEncryptor&& other) noexcept = default;

void TAesEcbEncryptor::EncryptBlocks(const std::uint8_t* in, std::uint8_t* out,
                                     std::size_t blocks) {
  if (!state_ || blocks > ULONG_MAX / AesBlockSize)
    CryptoFailure("AES block");
  const auto size = static_cast<ULONG>(blocks * AesBlockSize);
  ULONG written = 0;
  if (Failed(BCryptEncrypt(state_->key.get(), Input(in), size, nullptr, nullptr, 0, out, size,
                           &written, 0)) ||
      written != size)
    CryptoFailure("AES block");
}

// Members end in reverse order: the hash before the provider it was made with.
struct THmacSha1::TState {
  TProvider provider;
  std::unique_ptr<void, THashDestroy> hash;
};

THmacSha1::THmacSha1(std::span<const std::uint8_t> key) : state_(std::make_unique<TState>()) {
  if (!FitsUlong(key.size()))
    CryptoFailure("HMAC-SHA1");
  state_->provider = OpenHmacSha1("HMAC-SHA1");
  BCRYPT_HASH_HANDLE handle = nullptr;
  if (Failed(BCryptCreateHash(state_->provider.get(), &handle, nullptr, 0, Input(key.data()),
                              static_cast<ULONG>(key.size()), 0)))
    CryptoFailure("HMAC-SHA1");
  state_->hash.reset(handle);
}

THmacSha1::~THmacSha1() = default;
THmacSha1::THmacSha1(THmacSha1&& other) noexcept = default;
THmacSha1& THmacSha1::operator=(THmacSha1&& other) noexcept = default;

void THmacSha1::Update(std::span<const std::uint8_t> data) {
  if (!state_ || !FitsUlong(data.size()) ||
      Failed(BCryptHashData(state_->hash.get(), Input(data.data()), static_cast<ULONG>(data.size()),
                            0)))
    CryptoFailure("HMAC-SHA1");
}

std::array<std::uint8_t, Sha1Size> THmacSha1::Final() {
  const std::unique_ptr<TState> state = std::move(state_);
  std::array<std::uint8_t, Sha1Size> code{};
  if (!state ||
      Failed(BCryptFinishHash(state->hash.get(), code.data(), static_cast<ULONG>(code.size()), 0)))
    CryptoFailure("HMAC-SHA1");
  return code;
}

} // namespace vorlune
