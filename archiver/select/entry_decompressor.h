// One catalogue item's stored data turned back into its bytes on an output stream, checked
// against its size and CRC-32, or for AES entries against their authentication code.
#pragma once

#include "archiver/container/archive_context.h"
#include "archiver/container/byte_io.h"
#include "archiver/container/dir_item.h"
#include "archiver/crypto/aes_crypto_transform.h"
#include "platform/stream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>

struct z_stream_s;

namespace vorlune {

class ClassicKeys;

// The state of an extraction run that the progress of each entry is reported against.
struct TExtractionProgress {
  std::int32_t ProcessedItems = 0;
  std::int32_t ItemsToProcess = 0;
  bool SkipRequested = false; // the password prompt was declined
};

// Where a decompressor that runs ahead of the caller, on another thread, reports: its
// progress is noted, and the caller's events follow on the caller's thread.
class TProgressNotes {
public:
  // Notes that `fileDone` bytes of the entry are out; false when the entry must stop.
  virtual bool Note(std::uint64_t fileDone) = 0;
  virtual bool Stopped() const = 0;

protected:
  ~TProgressNotes() = default;
};

// The threads that began decompressing an entry since the last call: how the work of a run
// was shared out, for tests.
std::set<std::thread::id> TakeDecompressingThreads();

class TEntryDecompressor {
public:
  TEntryDecompressor(TArchiveContext& archiver, TExtractionProgress& progress);
  // One that reads single-volume `archive` itself and raises no event: progress goes to
  // `notes`, and a write that the disk refuses fails as it does when nobody is asked.
  TEntryDecompressor(TArchiveContext& archiver, TExtractionProgress& progress,
                     platform::TStream& archive, TProgressNotes& notes);

  // Writes the data of catalogue item `index` to `output`. Raises 16 for an index outside
  // the catalogue, 55 for Deflate64, 64 for strong encryption, and 8 when the data is damaged
  // (no local header, wrong size, CRC-32 or authentication code, a data descriptor that
  // disagrees, inflate error, short or unreadable archive) unless ExtractCorruptedFiles keeps
  // what was written.
  // Returns normally after a cancel or a declined password; the archiver's CancelRequested
  // and SkipRequested tell which.
  void ExtractEntryToStream(std::int32_t index, platform::TStream& output);
  // The progress events of `item` at `fileDone` bytes, as the decompression raises them;
  // false when they cancelled.
  bool ReplayProgress(const TDirItem& item, std::uint64_t fileDone);
  // Lets go of buffer space beyond what a streamed entry needs, after a whole large entry.
  void TrimBuffers();

private:
  bool DecompressEntry(platform::TStream& archive, platform::TStream& output, const TDirItem& item);
  // `aes` is the entry's AES transform, null for other entries; it reads the code after
  // the data.
  bool DecompressData(platform::TStream& archive, platform::TStream& output, const TDirItem& item,
                      const TLocalFileHeader& local, std::uint64_t compressedSize,
                      TAESCryptoTransform* aes);
  // How a piece of deflate data went through zlib: more is needed, the stream ended, the copy
  // must end (cancelled, a write refused), or the data is damaged.
  enum class TFed { More, Ended, Stopped, Damaged };
  TFed Feed(z_stream_s& z, std::span<std::uint8_t> input, platform::TStream& output,
            const TDirItem& item, std::span<std::uint8_t> out);
  // Inflates an entry too large for the kept buffers in one call, into a buffer of its own
  // once the shared budget has room; through zlib when the data is damaged. As
  // DecompressData, with the encryption header read.
  bool InflateApart(platform::TStream& archive, platform::TStream& output, const TDirItem& item,
                    std::uint64_t compressedSize, ClassicKeys* keys, TAESCryptoTransform* aes);
  // Inflates an entry's data, read whole, in one call. None when the whole-buffer codec
  // cannot (no codec, damage, another size than declared): the caller then inflates it
  // through zlib. Otherwise false when the copy must end (cancelled, a write refused).
  std::optional<bool> InflateInOneCall(platform::TStream& output, const TDirItem& item,
                                       std::span<const std::uint8_t> data);
  // Asks through OnPassword until `fits` accepts the component's password, each try from
  // the start of `header`, the encryption header; false when the entry is skipped.
  bool AskUntilPasswordFits(platform::TStream& header, const TDirItem& item,
                            const std::function<bool(const std::string&)>& fits);
  // False when the copy must end: cancelled, a write refused, or more data than declared
  // (then `overflow` is set).
  // Whether the data descriptor behind the data that starts at `dataStart` gives the
  // central directory's CRC-32 and sizes.
  bool DescriptorAgrees(platform::TStream& archive, const TDirItem& item, std::int64_t dataStart);
  bool CopyStored(platform::TStream& output, const TDirItem& item, const std::uint8_t* data,
                  std::size_t count, std::uint64_t done, bool& overflow);
  bool ReportProgress(const TDirItem& item, std::uint64_t fileDone);
  bool Cancelled() const;
  // WriteBlock, or for a decompressor that raises no event its no-one-asked failure.
  bool WriteOut(platform::TStream& output, const std::uint8_t* data, std::size_t count);

  TArchiveContext& archiver_;
  TExtractionProgress& progress_;
  platform::TStream* archive_ = nullptr; // its own archive, when it raises no event
  TProgressNotes* notes_ = nullptr;
  std::uint32_t crc_ = 0;
  std::uint64_t produced_ = 0;
  std::uint64_t fileTotal_ = 0;
  std::uint64_t declared_ = 0; // the entry's uncompressed size: more is never written
  bool dataEnded_ = false;     // every stored byte of the entry was read
  Bytes input_;                // kept from entry to entry
  Bytes output_;
};

} // namespace vorlune
