// Opens arbitrary bytes as an archive and test-extracts every entry: to a stream that
// discards what it is given, and, for inputs that ask for it, to files in a temporary
// directory. Nothing may crash, hang, read out of bounds or grow without bound.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/select/entry_decompressor.h"
#include "platform/memory_stream.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using namespace vorlune;

// Takes every byte and keeps none, so that an entry's output costs no memory.
class TNullStream : public platform::TStream {
public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    position_ += count;
    size_ = std::max(size_, position_);
    return count;
  }
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
    position_ = origin == platform::TSeekOrigin::soBeginning ? offset
                : origin == platform::TSeekOrigin::soCurrent ? position_ + offset
                                                             : size_ + offset;
    return position_;
  }
  void SetSize(std::int64_t size) override { size_ = size; }

private:
  std::int64_t position_ = 0;
  std::int64_t size_ = 0;
};

void ExtractToNothing(TVZArchiver& archiver) {
  TExtractionProgress progress;
  TEntryDecompressor decompressor(archiver, progress);
  for (std::int32_t i = 0; i < archiver.DirManager()->Items.Count(); ++i) {
    TNullStream output;
    try {
      decompressor.ExtractEntryToStream(i, output);
    } catch (const platform::Exception&) {
    }
    if (static_cast<std::uint64_t>(output.Size()) >
        archiver.DirManager()->Items.ItemAt(i).UncompressedSize())
      __builtin_trap(); // more than the entry declares
  }
}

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
    ExtractToNothing(archiver);
  return 0;
}
