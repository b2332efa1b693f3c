#include "archiver/crypto/classic_cipher.h"
#include "platform/exceptions.h"

namespace vorlune {

std::unique_ptr<TEntryCipher> CreateEntryCipher(TVZCryptoAlgorithm algorithm,
                                                const std::string& password) {
  if (algorithm == caPkzipClassic)
    return std::make_unique<TClassicEntryCipher>(password);
  // AES entries arrive with their own transform; until then they are refused rather than
  // written as if they were protected.
  throw platform::Exception("AES entry encryption is not available in this build");
}

} // namespace vorlune
