#include "archiver/crypto/aes_crypto_transform.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <climits>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vorlune {

namespace {

// An OpenSSL failure: says which step failed, never with what.
[[noreturn]] void CryptoFailure(const char* step) {
  throw platform::Exception(std::string("AES encryption failed: ") + step);
}

void Wipe(Bytes& bytes) {
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

const EVP_CIPHER* AesBlockCipher(std::size_t keyLength) {
  switch (keyLength) {
  case 16:
    return EVP_aes_128_ecb();
  case 24:
    return EVP_aes_192_ecb();
  default:
    return EVP_aes_256_ecb();
  }
}

struct TMacAlgorithmFree {
  void operator()(EVP_MAC* algorithm) const { EVP_MAC_free(algorithm); }
};

} // namespace

int AesKeyBits(TVZCryptoAlgorithm algorithm) {
  switch (algorithm) {
  case caAES_128:
    return 128;
  case caAES_192:
    return 192;
  case caAES_256:
    return 256;
  default:
    return 0;
  }
}

Bytes Pbkdf2HmacSha1(const std::string& password, std::span<const std::uint8_t> salt,
                     int iterations, std::size_t length) {
  if (password.size() > INT_MAX)
    CryptoFailure("password too long");
  Bytes derived(length);
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations,
                             static_cast<int>(derived.size()), derived.data()) != 1)
    CryptoFailure("key derivation");
  return derived;
}

void TAESCryptoTransform::TCipherFree::operator()(EVP_CIPHER_CTX* context) const {
  EVP_CIPHER_CTX_free(context);
}

void TAESCryptoTransform::TMacFree::operator()(EVP_MAC_CTX* context) const {
  EVP_MAC_CTX_free(context);
}

TAESCryptoTransform::TAESCryptoTransform(int keyBits, std::uint16_t actualMethod,
                                         std::uint16_t vendorVersion)
    : keyLength_(static_cast<std::size_t>(keyBits) / 8), actualMethod_(actualMethod),
      vendorVersion_(vendorVersion) {
  if (keyBits != 128 && keyBits != 192 && keyBits != 256)
    throw platform::Exception("AES key of " + std::to_string(keyBits) + " bits");
}

TAESCryptoTransform::~TAESCryptoTransform() {
  Wipe(encryptionKey_);
  Wipe(authenticationKey_);
  OPENSSL_cleanse(keyStream_.data(), keyStream_.size());
}

void TAESCryptoTransform::SetTransformPassword(const std::string& password) {
  if (!(Mode() == tmDecrypt && saltRead_)) {
    salt_.resize(SaltSize());
    if (RAND_bytes(salt_.data(), static_cast<int>(salt_.size())) != 1)
      CryptoFailure("no random salt");
  }

  Bytes derived =
      Pbkdf2HmacSha1(password, salt_, AesKeyDerivationIterations, 2 * keyLength_ + AesVerifierSize);
  Wipe(encryptionKey_);
  Wipe(authenticationKey_);
  encryptionKey_.assign(derived.begin(), derived.begin() + keyLength_);
  authenticationKey_.assign(derived.begin() + keyLength_, derived.begin() + 2 * keyLength_);
  std::copy(derived.end() - AesVerifierSize, derived.end(), verifier_.begin());
  Wipe(derived);

  // The context keeps its own reference to the algorithm.
  const std::unique_ptr<EVP_MAC, TMacAlgorithmFree> hmac(
      EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
  mac_.reset(hmac ? EVP_MAC_CTX_new(hmac.get()) : nullptr);
  char digest[] = "SHA1";
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
  if (!mac_ || EVP_MAC_init(mac_.get(), authenticationKey_.data(), authenticationKey_.size(),
                            parameters) != 1)
    CryptoFailure("HMAC-SHA1");

  cipher_.reset(EVP_CIPHER_CTX_new());
  if (!cipher_ ||
      EVP_EncryptInit_ex(cipher_.get(), AesBlockCipher(keyLength_), nullptr, encryptionKey_.data(),
                         nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(cipher_.get(), 0) != 1)
    CryptoFailure("AES key");
  counter_.fill(0);
  position_ = keyStream_.size();
  code_.clear();
}

Bytes TAESCryptoTransform::EncryptionHeaderBytes() const {
  Bytes header(salt_);
  header.insert(header.end(), verifier_.begin(), verifier_.end());
  return header;
}

void TAESCryptoTransform::EncryptRangeAes(std::uint8_t* data, std::size_t count) {
  ApplyKeyStream(data, count);
  FeedMac(data, count);
}

void TAESCryptoTransform::DecryptRangeAes(std::uint8_t* data, std::size_t count) {
  FeedMac(data, count);
  ApplyKeyStream(data, count);
}

Bytes TAESCryptoTransform::AuthenticationCode() {
  if (code_.empty()) {
    if (!mac_)
      CryptoFailure("no password");
    std::uint8_t full[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_MAC_final(mac_.get(), full, &length, sizeof full) != 1 ||
        length < AesAuthenticationCodeSize)
      CryptoFailure("HMAC-SHA1");
    code_.assign(full, full + AesAuthenticationCodeSize);
  }
  return code_;
}

bool TAESCryptoTransform::ReadEncryptionHeader(platform::TStream& input) {
  Bytes header(SaltSize() + AesVerifierSize);
  if (input.Read(header.data(), static_cast<std::int64_t>(header.size())) !=
      static_cast<std::int64_t>(header.size()))
    return false;
  salt_.assign(header.begin(), header.begin() + SaltSize());
  std::copy(header.end() - AesVerifierSize, header.end(), storedVerifier_.begin());
  saltRead_ = true;
  return true;
}

bool TAESCryptoTransform::CheckPasswordAes(const std::string& password) {
  SetTransformPassword(password);
  return verifier_ == storedVerifier_;
}

bool TAESCryptoTransform::ReadAuthenticationCode(platform::TStream& input) {
  storedCode_.resize(AesAuthenticationCodeSize);
  return input.Read(storedCode_.data(), static_cast<std::int64_t>(storedCode_.size())) ==
         static_cast<std::int64_t>(storedCode_.size());
}

bool TAESCryptoTransform::AuthenticationFails() {
  const Bytes code = AuthenticationCode();
  return storedCode_.size() != code.size() ||
         CRYPTO_memcmp(storedCode_.data(), code.data(), code.size()) != 0;
}

TExtraField TAESCryptoTransform::AesExtraField() const {
  TAesExtra aes;
  aes.VendorVersion = vendorVersion_;
  aes.Strength = static_cast<std::uint8_t>(keyLength_ / 8 - 1);
  aes.ActualMethod = actualMethod_;
  return MakeAesField(aes);
}

void TAESCryptoTransform::ApplyKeyStream(std::uint8_t* data, std::size_t count) {
  if (!cipher_)
    CryptoFailure("no password");
  for (std::size_t i = 0; i < count; ++i) {
    if (position_ == keyStream_.size())
      RefillKeyStream();
    data[i] ^= keyStream_[position_++];
  }
}

// The blocks of the next counter values, encrypted in one call: counter mode is AES of
// the counter blocks, so working ahead changes nothing in the stream.
void TAESCryptoTransform::RefillKeyStream() {
  for (std::size_t block = 0; block < KeyStreamBlocks; ++block) {
    // A little-endian count: a byte that wraps to zero carries into the next.
    for (std::size_t i = 0; i < 8; ++i) {
      counter_[i] = static_cast<std::uint8_t>(counter_[i] + 1);
      if (counter_[i] != 0)
        break;
    }
    std::copy(counter_.begin(), counter_.end(), keyStream_.begin() + block * BlockSize);
  }
  int length = 0;
  if (EVP_EncryptUpdate(cipher_.get(), keyStream_.data(), &length, keyStream_.data(),
                        static_cast<int>(keyStream_.size())) != 1 ||
      static_cast<std::size_t>(length) != keyStream_.size())
    CryptoFailure("AES block");
  position_ = 0;
}

void TAESCryptoTransform::FeedMac(const std::uint8_t* data, std::size_t count) {
  if (!mac_ || !code_.empty() || EVP_MAC_update(mac_.get(), data, count) != 1)
    CryptoFailure("HMAC-SHA1");
}

} // namespace vorlune
