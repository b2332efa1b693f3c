// Opens arbitrary bytes, inputs up to some megabytes, as an archive whose end record is gone,
// so that its catalogue is rebuilt from the local headers, and test-extracts every entry. The
// rebuild must stay linear in the input however many headers announce data descriptors.
#include "archiver/archiver.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlune;
  std::vector<std::uint8_t> bytes(data, data + size);
  static constexpr std::uint8_t EndSignature[] = {'P', 'K', 5, 6};
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(&bytes[i], EndSignature, 4) == 0)
      bytes[i + 3] = 0;
  TVZArchiver archiver;
  if (fuzzing::OpenInputFile(archiver, bytes.data(), bytes.size()))
    fuzzing::ExtractToNothing(archiver);
  return 0;
}
