// Opens arbitrary bytes as an archive and test-extracts every entry with the password "fuzz",
// so that classic and AES entries made with it are decrypted all the way; a password that
// does not fit skips the entry.
#include "archiver/archiver.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlune;
  TVZArchiver archiver;
  archiver.SetPassword("fuzz");
  archiver.OnPassword = [](TVZBaseArchiver*, const WideString&, std::string&, bool& skip) {
    skip = true;
  };
  if (fuzzing::OpenInputFile(archiver, data, size))
    fuzzing::ExtractToNothing(archiver);
  return 0;
}
