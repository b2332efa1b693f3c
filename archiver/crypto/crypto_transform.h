// The common part of the transforms that encrypt or decrypt one entry's data.
#pragma once

namespace vorlune {

class TVZCryptoTransform {
public:
  enum TTransformMode { tmEncrypt = 0, tmDecrypt = 1 };

  virtual ~TVZCryptoTransform() = default;

  TTransformMode Mode() const { return mode_; }
  void SetMode(TTransformMode mode) { mode_ = mode; }

private:
  TTransformMode mode_ = tmEncrypt;
};

} // namespace vorlune
