// The stored data of one new entry: the source read in chunks, its CRC-32 computed, each
// chunk deflated (or copied when the entry is stored), encrypted when the entry has a
// cipher, and written; then the item's header gets the CRC-32, the sizes and the method.
#pragma once

#include "archiver/container/archive_context.h"
#include "archiver/container/dir_item.h"
#include "archiver/crypto/entry_cipher.h"
#include "archiver/write/chunk_deflater.h"
#include "platform/stream.h"

#include <cstdint>
#include <optional>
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
  TEntryCompressor(TArchiveContext& archiver, TProgressTotals& totals);

  // Writes the data of `item` from `source` (read from its start) to `output` at its
  // position. True when the whole source was written; false when the pass was cancelled
  // meanwhile (by a progress event or a refused disk-full retry). Raises 34 when the source
  // delivers fewer bytes than its size and 41 when the entry needs Zip64 while Zip64 is
  // disabled.
  bool CompressEntry(platform::TStream& source, platform::TStream& output, TDirItem& item,
                     TEntryCipher* cipher);
  // The entry's whole source, already deflated as its only chunk (see TEntryPrefetcher); it
  // is written in place of reading and deflating the source.
  void SetPrepared(std::optional<TDeflatedChunk> prepared) { prepared_ = std::move(prepared); }

private:
  // Where the pieces of an entry go, and what they add up to.
  struct TEntryOutput {
    platform::TStream& stream;
    TEntryCipher* cipher;
    std::uint32_t* crc; // none when the CRC-32 is known beforehand (or not stored)
    std::uint64_t& count;
  };

  // Both return how many source bytes were written; fewer than `size` when the source ended
  // early, the pass was cancelled or a disk-full retry was refused.
  std::int64_t CopyChunks(platform::TStream& source, TEntryOutput& out, const TDirItem& item,
                          std::int64_t size, std::size_t chunk);
  std::int64_t DeflateChunks(platform::TStream& source, TEntryOutput& out, const TDirItem& item,
                             std::int64_t size, std::size_t chunk);
  static std::size_t WriteEncryptionHeader(platform::TStream& output, TEntryCipher& cipher,
                                           std::uint32_t sourceCrc, std::uint16_t dosTime);
  static bool NotSmaller(const TDeflatedChunk& piece, std::int64_t size);
  static void NameStoredInAesField(TDirItem& item);
  bool Write(TEntryOutput& out, std::uint8_t* data, std::size_t count, std::uint32_t inputCrc,
             std::size_t inputSize);
  std::uint32_t SourceCrc(platform::TStream& source, std::int64_t size, std::size_t chunk);
  bool ReportProgress(const TDirItem& item, std::int64_t done, std::int64_t total);
  void SetSizes(TDirItem& item, TCentralDirHeader& header, std::uint64_t sourceSize,
                std::uint64_t outputCount);

  TArchiveContext& archiver_;
  TProgressTotals& totals_;
  std::optional<TDeflatedChunk> prepared_;
  // The entry's deflated form was not smaller than its source: it is stored.
  bool storeInstead_ = false;
  bool quietProgress_ = false;
};

} // namespace vorlune
