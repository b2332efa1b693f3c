#include "archiver/crypto/crypto_primitives.h"
#include "platform/exceptions.h"

#include <climits>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string>

namespace vorlune {

namespace {

// Says which step failed, never with what.
[[noreturn]] void CryptoFailure(const char* step) {
  throw platform::Exception(std::string("AES encryption failed: ") + step);
}

const EVP_CIPHER* AesBlockCipher(std::size_t keyLength) {
  switch (keyLength) {
  case 16:
    return EVP_aes_128_ecb();
  case 24:
    return EVP_aes_192_ecb();
  case 32:
    return EVP_aes_256_ecb();
  default:
    CryptoFailure("AES key");
  }
}

struct TCipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

struct TMacFree {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

struct TMacAlgorithmFree {
  void operator()(EVP_MAC* algorithm) const { EVP_MAC_free(algorithm); }
};

} // namespace

void RandomBytes(std::span<std::uint8_t> out) {
  if (out.size() > INT_MAX || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    throw platform::Exception("No random bytes for the encryption header");
}

void DeriveKeyPbkdf2HmacSha1(std::string_view password, std::span<const std::uint8_t> salt,
                             unsigned iterations, std::span<std::uint8_t> out) {
  if (password.size() > INT_MAX)
    CryptoFailure("password too long");
  if (salt.size() > INT_MAX || iterations == 0 || iterations > INT_MAX || out.size() > INT_MAX ||
      PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations),
                             static_cast<int>(out.size()), out.data()) != 1)
    CryptoFailure("key derivation");
}

void SecureWipe(std::span<std::uint8_t> bytes) {
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct TAesEcbEncryptor::TState {
  std::unique_ptr<EVP_CIPHER_CTX, TCipherFree> context{EVP_CIPHER_CTX_new()};
};

TAesEcbEncryptor::TAesEcbEncryptor(std::span<const std::uint8_t> key)
    : state_(std::make_unique<TState>()) {
  EVP_CIPHER_CTX* context = state_->context.get();
  if (!context ||
      EVP_EncryptInit_ex(context, AesBlockCipher(key.size()), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1)
    CryptoFailure("AES key");
}

TAesEcbEncryptor::~TAesEcbEncryptor() = default;
TAesEcbEncryptor::TAesEcbEncryptor(TAesEcbEncryptor&& other) noexcept = default;
TAesEcbEncryptor& TAesEcbEncryptor::operator=(TAesEcbEncryptor&& other) noexcept = default;

void TAesEcbEncryptor::EncryptBlocks(const std::uint8_t* in, std::uint8_t* out,
                                     std::size_t blocks) {
  int length = 0;
  if (!state_ || blocks > INT_MAX / AesBlockSize ||
      EVP_EncryptUpdate(state_->context.get(), out, &length, in,
                        static_cast<int>(blocks * AesBlockSize)) != 1 ||
      static_cast<std::size_t>(length) != blocks * AesBlockSize)
    CryptoFailure("AES block");
}

struct THmacSha1::TState {
  std::unique_ptr<EVP_MAC_CTX, TMacFree> context;
};

THmacSha1::THmacSha1(std::span<const std::uint8_t> key) : state_(std::make_unique<TState>()) {
  // The context keeps its own reference to the algorithm.
  const std::unique_ptr<EVP_MAC, TMacAlgorithmFree> hmac(
      EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
  state_->context.reset(hmac ? EVP_MAC_CTX_new(hmac.get()) : nullptr);
  char digest[] = "SHA1";
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
  if (!state_->context ||
      EVP_MAC_init(state_->context.get(), key.data(), key.size(), parameters) != 1)
    CryptoFailure("HMAC-SHA1");
}

THmacSha1::~THmacSha1() = default;
THmacSha1::THmacSha1(THmacSha1&& other) noexcept = default;
THmacSha1& THmacSha1::operator=(THmacSha1&& other) noexcept = default;

void THmacSha1::Update(std::span<const std::uint8_t> data) {
  if (!state_ || EVP_MAC_update(state_->context.get(), data.data(), data.size()) != 1)
    CryptoFailure("HMAC-SHA1");
}

std::array<std::uint8_t, Sha1Size> THmacSha1::Final() {
  const std::unique_ptr<TState> state = std::move(state_);
  std::array<std::uint8_t, Sha1Size> code{};
  std::size_t length = 0;
  if (!state || EVP_MAC_final(state->context.get(), code.data(), &length, code.size()) != 1 ||
      length != code.size())
    CryptoFailure("HMAC-SHA1");
  return code;
}

} // namespace vorlune
