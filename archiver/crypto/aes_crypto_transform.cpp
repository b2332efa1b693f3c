#include "archiver/crypto/aes_crypto_transform.h"

#include "platform/exceptions.h"

#include <algorithm>

namespace vorlune {

namespace {

// Says which step failed, never with what.
[[noreturn]] void CryptoFailure(const char* step) {
  throw platform::Exception(std::string("AES encryption failed: ") + step);
}

// Key material wiped when it goes, also when a later step raises.
class TWipedBytes {
public:
  explicit TWipedBytes(std::size_t size) : bytes_(size) {}
  ~TWipedBytes() { SecureWipe(bytes_); }
  TWipedBytes(const TWipedBytes&) = delete;
  TWipedBytes& operator=(const TWipedBytes&) = delete;

  std::span<std::uint8_t> Span() { return bytes_; }

private:
  Bytes bytes_;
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
  if (iterations < 1)
    CryptoFailure("key derivation");
  Bytes derived(length);
  DeriveKeyPbkdf2HmacSha1(password, salt, static_cast<unsigned>(iterations), derived);
  return derived;
}

TAESCryptoTransform::TAESCryptoTransform(int keyBits, std::uint16_t actualMethod,
                                         std::uint16_t vendorVersion)
    : keyLength_(static_cast<std::size_t>(keyBits) / 8), actualMethod_(actualMethod),
      vendorVersion_(vendorVersion) {
  if (keyBits != 128 && keyBits != 192 && keyBits != 256)
    throw platform::Exception("AES key of " + std::to_string(keyBits) + " bits");
}

TAESCryptoTransform::~TAESCryptoTransform() {
  SecureWipe(keyStream_);
}

void TAESCryptoTransform::SetTransformPassword(const std::string& password) {
  if (!(Mode() == tmDecrypt && saltRead_)) {
    salt_.resize(SaltSize());
    RandomBytes(salt_);
  }

  TWipedBytes derived(2 * keyLength_ + AesVerifierSize);
  DeriveKeyPbkdf2HmacSha1(password, salt_, AesKeyDerivationIterations, derived.Span());
  const std::span<const std::uint8_t> keys = derived.Span();
  // Both are made before either replaces the old one: a failure leaves no mix of old and new keys.
  THmacSha1 mac(keys.subspan(keyLength_, keyLength_));
  TAesEcbEncryptor cipher(keys.first(keyLength_));
  mac_ = std::move(mac);
  cipher_ = std::move(cipher);
  std::copy(keys.end() - AesVerifierSize, keys.end(), verifier_.begin());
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
    const auto full = mac_->Final();
    code_.assign(full.begin(), full.begin() + AesAuthenticationCodeSize);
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
  return !ConstantTimeEqual(storedCode_, code);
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
    std::copy(counter_.begin(), counter_.end(), keyStream_.begin() + block * AesBlockSize);
  }
  cipher_->EncryptBlocks(keyStream_.data(), keyStream_.data(), KeyStreamBlocks);
  position_ = 0;
}

void TAESCryptoTransform::FeedMac(const std::uint8_t* data, std::size_t count) {
  if (!mac_)
    CryptoFailure("HMAC-SHA1");
  mac_->Update({data, count});
}

} // namespace vorlune
