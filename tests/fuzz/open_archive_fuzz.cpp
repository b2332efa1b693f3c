// Opens arbitrary bytes as an archive, in memory or from a file, and walks the catalogue.
// Opening must succeed or raise an archive or platform exception; nothing else may happen.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "platform/memory_stream.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdint>
#include <string>

namespace {

using namespace vorlune;

void WalkCatalogue(TVZDirManager& manager) {
  std::uint64_t total = 0;
  for (std::int32_t i = 0; i < manager.Items.Count(); ++i) {
    TDirItem item = manager.Items.GetItem(i);
    total += item.UncompressedSize() + item.CompressedSize() + item.LocalHeaderOffset();
    if (manager.Items.FindName(item.Name) < 0)
      __builtin_trap(); // every name must be found again
  }
  platform::TStream* archive = manager.ArchiveStream;
  platform::TMemoryStream rewritten;
  manager.WriteCatalogue(&rewritten);
  manager.ArchiveStream = archive;
  (void)total;
}

void OpenInMemory(const std::uint8_t* data, std::size_t size) {
  TVZArchiver archiver;
  platform::TMemoryStream stream;
  stream.WriteBuffer(data, static_cast<std::int64_t>(size));
  TVZDirManager manager(&stream, archiver, false);
  try {
    manager.ReadCatalogue();
  } catch (const platform::Exception&) {
    return;
  }
  WalkCatalogue(manager);
}

void OpenFromFile(const std::uint8_t* data, std::size_t size) {
  TVZArchiver archiver;
  if (fuzzing::OpenInputFile(archiver, data, size))
    WalkCatalogue(static_cast<TArchiveContext&>(archiver).Catalogue());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The last byte chooses the road, so that both are explored from one corpus.
  if (size > 0 && (data[size - 1] & 1))
    OpenFromFile(data, size);
  else
    OpenInMemory(data, size);
  return 0;
}
