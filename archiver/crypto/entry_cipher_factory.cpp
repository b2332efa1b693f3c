#include "archiver/crypto/aes_crypto_transform.h"
#include "archiver/crypto/classic_cipher.h"

namespace vorlune {

namespace {

// The AES transform as entry compression drives it.
class TAesEntryCipher : public TEntryCipher {
public:
  TAesEntryCipher(int keyBits, const std::string& password, std::uint16_t actualMethod,
                  std::uint16_t vendorVersion)
      : transform_(keyBits, actualMethod, vendorVersion),
        hidesCrc_(vendorVersion == AesVendorVersion) {
    transform_.SetMode(TVZCryptoTransform::tmEncrypt);
    transform_.SetTransformPassword(password);
  }

  Bytes Header(std::uint32_t, std::uint16_t) override { return transform_.EncryptionHeaderBytes(); }
  void Encrypt(std::uint8_t* data, std::size_t count) override {
    transform_.EncryptRangeAes(data, count);
  }
  Bytes Trailer() override { return transform_.AuthenticationCode(); }
  std::optional<TExtraField> AesField() const override { return transform_.AesExtraField(); }
  bool HidesCrc() const override { return hidesCrc_; }

private:
  TAESCryptoTransform transform_;
  bool hidesCrc_;
};

} // namespace

std::unique_ptr<TEntryCipher> CreateEntryCipher(TVZCryptoAlgorithm algorithm,
                                                const std::string& password,
                                                std::uint16_t actualMethod,
                                                std::uint64_t sourceSize) {
  if (algorithm == caPkzipClassic)
    return std::make_unique<TClassicEntryCipher>(password);
  return std::make_unique<TAesEntryCipher>(
      AesKeyBits(algorithm), password, actualMethod,
      sourceSize >= AesSmallestWithCrc ? AesVendorVersionWithCrc : AesVendorVersion);
}

} // namespace vorlune
