// The stored data of one new entry: the source read in chunks, its CRC-32 computed, each
// chunk deflated (or copied when the entry is stored), encrypted when the entry has a
// cipher, and written; then the item's header gets the CRC-32, the sizes and the method.
#pragma once

#include "archiver/archiver.h"
#include "archiver/container/dir_item.h"
#include "archiver/write/entry_cipher.h"
#include "platform/stream.h"

#include <cstdint>
#include <vector>

namespace vorlune {

// The byte counts behind the overall progress of an update pass.
struct TProgressTotals {
  std::int64_t TotalBytes = 0; // uncompressed bytes of every pending item
  std::int64_t DoneBytes = 0;  // of the entries compressed so far
};

// Bytes of source that one chunk takes at a compression mode.
std::size_t ChunkSize(std::uint8_t compressionMode);

class TEntryCompressor {
public:
  TEntryCompressor(TVZBaseArchiver& archiver, TProgressTotals& totals);

  // Writes the data of `item` from `source` (read from its start) to `output` at its
  // position. True when the whole source was written; false when the pass was cancelled
  // meanwhile (by a progress event or a refused disk-full retry). Raises 34 when the source
  // delivers fewer bytes than its size and 41 when the entry needs Zip64 while Zip64 is
  // disabled.
  bool CompressEntry(platform::TStream& source, platform::TStream& output, TDirItem& item,
                     TEntryCipher* cipher);

private:
  std::uint32_t SourceCrc(platform::TStream& source, std::int64_t size, std::size_t chunk);
  bool ReportProgress(const TDirItem& item, std::int64_t done, std::int64_t total);
  void SetSizes(TDirItem& item, TCentralDirHeader& header, std::uint64_t sourceSize,
                std::uint64_t outputCount);

  TVZBaseArchiver& archiver_;
  TProgressTotals& totals_;
};

} // namespace vorlune
