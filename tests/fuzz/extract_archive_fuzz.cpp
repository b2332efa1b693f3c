// Opens arbitrary bytes as an archive and test-extracts every entry: to a stream that
// discards what it is given, and, for inputs that ask for it, to files in a temporary
// directory. Nothing may crash, hang, read out of bounds or grow without bound.
#include "archiver/archiver.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using namespace vorlune;

void ExtractToDisk(TVZArchiver& archiver) {
  const std::string destination = fuzzing::WorkPath("-out");
  archiver.SetBaseDir(platform::Utf8ToWide(destination));
  archiver.OnProcessFileFailure = [](TVZBaseArchiver*, const WideString&, TVZProcessOperation,
                                     std::int32_t, std::int32_t, const WideString&,
                                     TVZAction& action) { action = fxaIgnore; };
  try {
    archiver.ExtractFiles(u"*.*", 10431, u"");
  } catch (const platform::Exception&) {
  }
  // Whatever was written must lie inside the destination.
  for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
    if (entry.path().filename().string().starts_with("vorlune-fuzz-escape"))
      __builtin_trap();
  std::filesystem::remove_all(destination);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TVZArchiver archiver;
  if (!fuzzing::OpenInputFile(archiver, data, size))
    return 0;
  if (size > 0 && (data[size - 1] & 1))
    ExtractToDisk(archiver);
  else
    fuzzing::ExtractToNothing(archiver);
  return 0;
}
