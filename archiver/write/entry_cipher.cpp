#include "archiver/write/entry_cipher.h"

#include "platform/exceptions.h"

namespace vorlune {

std::unique_ptr<TEntryCipher> CreateEntryCipher(TVZCryptoAlgorithm, const std::string&) {
  // Encryption arrives with the crypto library; until then a password is refused rather
  // than written as if it protected anything.
  throw platform::Exception("Entry encryption is not available in this build");
}

} // namespace vorlune
