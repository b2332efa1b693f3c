#include "archiver/write/entry_compressor.h"

#include "archiver/container/zip_records.h"
#include "archiver/errors.h"
#include "archiver/write/block_writer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <zlib.h>

namespace vorlune {

namespace {

// Raw deflate (RFC 1951), as ZIP stores it, with a sync point after every full chunk.
class TDeflater {
public:
  explicit TDeflater(int level) {
    ok_ = deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~TDeflater() {
    if (ok_)
      deflateEnd(&stream_);
  }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  bool Ok() const { return ok_; }

  // Deflates `count` bytes into `out` (resized to fit); the last chunk ends the stream.
  void Chunk(const std::uint8_t* data, std::size_t count, bool last, Bytes& out) {
    out.resize(deflateBound(&stream_, count) + 16);
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(count);
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (result == Z_STREAM_ERROR || stream_.avail_in != 0 || (last && result != Z_STREAM_END))
      throw platform::Exception("Deflate failed: " + std::string(stream_.msg ? stream_.msg : "?"));
    out.resize(out.size() - stream_.avail_out);
  }

private:
  z_stream stream_{};
  bool ok_;
};

std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(count)));
}

} // namespace

std::size_t ChunkSize(std::uint8_t compressionMode) {
  if (compressionMode == 0)
    return 0x100000;
  if (compressionMode <= 3)
    return 0x80000;
  if (compressionMode <= 6)
    return 0x100000;
  return 0x180000;
}

TEntryCompressor::TEntryCompressor(TVZBaseArchiver& archiver, TProgressTotals& totals)
    : archiver_(archiver), totals_(totals) {}

bool TEntryCompressor::CompressEntry(platform::TStream& source, platform::TStream& output,
                                     TDirItem& item, TEntryCipher* cipher) {
  TCentralDirHeader header = item.Header;
  source.SetPosition(0);
  const std::int64_t size = source.Size();
  const std::size_t chunk = ChunkSize(item.EntryCompressionMode);
  const bool stored = item.ActualMethod == MethodStored;
  std::int64_t readCount = 0;
  std::uint64_t outputCount = 0;
  std::uint32_t crc = 0;

  std::optional<TDeflater> deflater;
  if (!stored)
    deflater.emplace(item.EntryCompressionMode);
  if (stored || deflater->Ok()) {
    if (cipher) {
      const std::uint32_t sourceCrc = SourceCrc(source, size, chunk);
      Bytes encryptionHeader = cipher->Header(sourceCrc, header.Time);
      output.WriteBuffer(encryptionHeader.data(),
                         static_cast<std::int64_t>(encryptionHeader.size()));
      outputCount += encryptionHeader.size();
      crc = sourceCrc;
    }
    Bytes input(static_cast<std::size_t>(std::min<std::int64_t>(size, chunk)));
    Bytes deflated;
    while (readCount < size) {
      if (!ReportProgress(item, readCount, size))
        break;
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(chunk, size - readCount));
      if (source.Read(input.data(), static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n))
        break;
      if (!cipher)
        crc = UpdateCrc(crc, input.data(), n);
      const bool last = readCount + static_cast<std::int64_t>(n) == size;
      Bytes* block = &input;
      std::size_t count = n;
      if (!stored) {
        deflater->Chunk(input.data(), n, last, deflated);
        block = &deflated;
        count = deflated.size();
      }
      if (cipher)
        cipher->Encrypt(block->data(), count);
      if (!WriteBlock(archiver_, output, block->data(), count))
        break;
      readCount += static_cast<std::int64_t>(n);
      outputCount += count;
    }
  }
  totals_.DoneBytes += size;
  if (cipher && readCount == size) {
    Bytes trailer = cipher->Trailer();
    if (!WriteBlock(archiver_, output, trailer.data(), trailer.size()))
      readCount = -1;
    outputCount += trailer.size();
  }

  if (readCount != size) {
    if (archiver_.CancelRequested())
      return false;
    throw EVZException::CreateFmt(34, {std::int64_t{size}, std::int64_t{readCount}}, &archiver_);
  }
  header.Crc32 = crc;
  SetSizes(item, header, static_cast<std::uint64_t>(size), outputCount);
  if (size == 0)
    header.Method = item.ActualMethod = MethodStored;
  item.Header = header;
  return true;
}

std::uint32_t TEntryCompressor::SourceCrc(platform::TStream& source, std::int64_t size,
                                          std::size_t chunk) {
  Bytes buffer(static_cast<std::size_t>(std::min<std::int64_t>(size, chunk)));
  std::uint32_t crc = 0;
  for (std::int64_t done = 0; done < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(chunk, size - done));
    const std::int64_t got = source.Read(buffer.data(), static_cast<std::int64_t>(n));
    crc = UpdateCrc(crc, buffer.data(), static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    if (got != static_cast<std::int64_t>(n))
      break;
    done += got;
  }
  source.SetPosition(0);
  return crc;
}

bool TEntryCompressor::ReportProgress(const TDirItem& item, std::int64_t done, std::int64_t total) {
  bool& cancel = archiver_.CancelRequested();
  archiver_.DoFileProgress(item.SourceFileName, 100.0 * static_cast<double>(done) / total,
                           item.Operation, ppProcess, cancel);
  if (cancel)
    return false;
  const double overall =
      totals_.TotalBytes == 0
          ? 50.0
          : 100.0 * static_cast<double>(totals_.DoneBytes + done) / totals_.TotalBytes;
  archiver_.DoOverallProgress(overall, item.Operation, ppProcess, cancel);
  return !cancel;
}

void TEntryCompressor::SetSizes(TDirItem& item, TCentralDirHeader& header, std::uint64_t sourceSize,
                                std::uint64_t outputCount) {
  const bool always = archiver_.Zip64Mode() == zmAlways;
  header.CompressedSize = static_cast<std::uint32_t>(outputCount);
  header.UncompressedSize = static_cast<std::uint32_t>(sourceSize);
  if (outputCount >= Marker32 || always) {
    item.NeedsZip64 = true;
    header.CompressedSize = Marker32;
    item.Zip64CompressedSize = outputCount;
  }
  if (sourceSize >= Marker32 || always || item.Header.UncompressedSize == Marker32) {
    item.NeedsZip64 = true;
    header.UncompressedSize = Marker32;
    item.Zip64UncompressedSize = sourceSize;
  }
  if (item.NeedsZip64 && archiver_.Zip64Mode() == zmDisabled)
    throw EVZException::CreateFmt(41, {item.SourceFileName}, &archiver_);
}

} // namespace vorlune
