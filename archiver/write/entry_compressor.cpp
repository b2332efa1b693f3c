#include "archiver/write/entry_compressor.h"

#include "archiver/container/block_writer.h"
#include "archiver/container/deflate_codec.h"
#include "archiver/container/extra_fields.h"
#include "archiver/container/zip_records.h"
#include "archiver/errors.h"
#include "archiver/write/chunk_deflater.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <zlib.h>

namespace vorlune {

std::size_t ChunkSize(std::uint8_t compressionMode) {
  if (compressionMode == 0)
    return 0x100000;
  if (compressionMode <= 3)
    return 0x80000;
  if (compressionMode <= 6)
    return 0x100000;
  return 0x180000;
}

TEntryCompressor::TEntryCompressor(TArchiveContext& archiver, TProgressTotals& totals)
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
  const bool aes = cipher && cipher->AesField();

  const std::int64_t entryStart = output.Position();
  if (cipher) {
    const std::uint32_t sourceCrc = aes ? 0 : SourceCrc(source, size, chunk);
    outputCount += WriteEncryptionHeader(output, *cipher, sourceCrc, header.Time);
    crc = sourceCrc;
  }
  // Classic entries know their CRC-32 by now; AE-1 entries count it on the way, AE-2 hold 0.
  const bool countCrc = !cipher || (aes && !cipher->HidesCrc());
  TEntryOutput out{output, cipher, countCrc ? &crc : nullptr, outputCount};
  const std::uint64_t headerCount = outputCount;
  std::unique_ptr<TEntryCipher> storedCipher;
  storeInstead_ = false;
  readCount = stored ? CopyChunks(source, out, item, size, chunk)
                     : DeflateChunks(source, out, item, size, chunk);
  // The progress of the stored copy was reported with the deflated one.
  quietProgress_ = true;
  if (storeInstead_) {
    source.SetPosition(0);
    readCount = CopyChunks(source, out, item, size, chunk);
  } else if (!stored && size > 0 && readCount == size &&
             outputCount >= headerCount + static_cast<std::uint64_t>(size)) {
    // Known only once every chunk is out: written again stored, over the deflated form, under
    // a cipher of its own when encrypted, as the first one's key stream has run on.
    output.SetPosition(entryStart);
    outputCount = 0;
    if (cipher) {
      storedCipher = CreateEntryCipher(archiver_.EncryptionMethod(), item.Source().EntryPassword,
                                       MethodStored, static_cast<std::uint64_t>(size));
      cipher = out.cipher = storedCipher.get();
      outputCount += WriteEncryptionHeader(output, *cipher, crc, header.Time);
    }
    if (out.crc)
      crc = 0;
    source.SetPosition(0);
    readCount = CopyChunks(source, out, item, size, chunk);
    output.SetSize(output.Position());
    storeInstead_ = true;
  }
  quietProgress_ = false;
  totals_.DoneBytes += size;
  if (cipher && readCount == size) {
    Bytes trailer = cipher->Trailer();
    if (!WriteBlock(archiver_, output, trailer.data(), trailer.size()))
      readCount = -1;
    outputCount += trailer.size();
  }

  if (readCount != size) {
    if (archiver_.CancelFlag())
      return false;
    throw EVZException::CreateFmt(neCompressedSizeMismatch,
                                  {std::int64_t{size}, std::int64_t{readCount}}, archiver_.Owner());
  }
  header.Crc32 = crc;
  SetSizes(item, header, static_cast<std::uint64_t>(size), outputCount);
  if (size == 0 || storeInstead_) {
    // An AES entry keeps method 99; its extra field names method 0, as AES readers expect.
    item.ActualMethod = MethodStored;
    if (aes)
      NameStoredInAesField(item);
    else
      header.Method = MethodStored;
  }
  item.Header = header;
  return true;
}

std::int64_t TEntryCompressor::CopyChunks(platform::TStream& source, TEntryOutput& out,
                                          const TDirItem& item, std::int64_t size,
                                          std::size_t chunk) {
  Bytes input(static_cast<std::size_t>(std::min<std::int64_t>(size, chunk)));
  std::int64_t done = 0;
  while (done < size && ReportProgress(item, done, size)) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(chunk, size - done));
    if (source.Read(input.data(), static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n))
      break;
    if (!Write(out, input.data(), n, Crc32(0, input.data(), n), n))
      break;
    done += static_cast<std::int64_t>(n);
  }
  return done;
}

// Reads ahead while workers deflate: at most Threads() chunks in flight besides the one
// being written, enough to keep every worker busy. A single-chunk entry is deflated here,
// which costs less than a hand-over.
std::int64_t TEntryCompressor::DeflateChunks(platform::TStream& source, TEntryOutput& out,
                                             const TDirItem& item, std::int64_t size,
                                             std::size_t chunk) {
  TWorkerPool* pool = size > static_cast<std::int64_t>(chunk) ? archiver_.WorkerPool() : nullptr;
  TChunkPipeline pipeline(pool, item.EntryCompressionMode,
                          static_cast<std::size_t>(archiver_.Threads()));
  if (prepared_ && static_cast<std::int64_t>(prepared_->inputSize) == size) {
    if (!ReportProgress(item, 0, size))
      return 0;
    if (NotSmaller(*prepared_, size)) {
      storeInstead_ = true;
      return 0;
    }
    if (!Write(out, prepared_->data.data(), prepared_->data.size(), prepared_->crc,
               prepared_->inputSize))
      return 0;
    return size;
  }
  std::int64_t readCount = 0;
  std::int64_t done = 0;
  bool sourceEnded = false;
  while (done < size && ReportProgress(item, done, size)) {
    while (!sourceEnded && readCount < size && !pipeline.Full()) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(chunk, size - readCount));
      Bytes input(n);
      sourceEnded =
          source.Read(input.data(), static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n);
      if (sourceEnded)
        break;
      readCount += static_cast<std::int64_t>(n);
      pipeline.Push(std::move(input), readCount == size);
    }
    if (pipeline.Empty())
      break;
    TDeflatedChunk piece = pipeline.Pop();
    if (done == 0 && NotSmaller(piece, size)) {
      storeInstead_ = true;
      return 0;
    }
    if (!Write(out, piece.data.data(), piece.data.size(), piece.crc, piece.inputSize))
      break;
    done += static_cast<std::int64_t>(piece.inputSize);
  }
  return done;
}

std::size_t TEntryCompressor::WriteEncryptionHeader(platform::TStream& output, TEntryCipher& cipher,
                                                    std::uint32_t sourceCrc,
                                                    std::uint16_t dosTime) {
  Bytes encryptionHeader = cipher.Header(sourceCrc, dosTime);
  output.WriteBuffer(encryptionHeader.data(), static_cast<std::int64_t>(encryptionHeader.size()));
  return encryptionHeader.size();
}

// The whole entry deflated into as many bytes as it has, or more.
bool TEntryCompressor::NotSmaller(const TDeflatedChunk& piece, std::int64_t size) {
  return static_cast<std::int64_t>(piece.inputSize) == size && piece.data.size() >= piece.inputSize;
}

void TEntryCompressor::NameStoredInAesField(TDirItem& item) {
  for (TExtraField& field : item.ExtraFields)
    if (field.HeaderId == AesExtraId)
      if (auto aes = ParseAesField(field.Span())) {
        aes->ActualMethod = MethodStored;
        field = MakeAesField(*aes);
      }
}

// Encrypts and writes one piece and folds its input's CRC-32 into the entry's.
bool TEntryCompressor::Write(TEntryOutput& out, std::uint8_t* data, std::size_t count,
                             std::uint32_t inputCrc, std::size_t inputSize) {
  if (out.crc)
    *out.crc = static_cast<std::uint32_t>(
        crc32_combine(*out.crc, inputCrc, static_cast<z_off_t>(inputSize)));
  if (out.cipher)
    out.cipher->Encrypt(data, count);
  if (!WriteBlock(archiver_, out.stream, data, count))
    return false;
  out.count += count;
  return true;
}

std::uint32_t TEntryCompressor::SourceCrc(platform::TStream& source, std::int64_t size,
                                          std::size_t chunk) {
  Bytes buffer(static_cast<std::size_t>(std::min<std::int64_t>(size, chunk)));
  std::uint32_t crc = 0;
  for (std::int64_t done = 0; done < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(chunk, size - done));
    const std::int64_t got = source.Read(buffer.data(), static_cast<std::int64_t>(n));
    crc = Crc32(crc, buffer.data(), static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    if (got != static_cast<std::int64_t>(n))
      break;
    done += got;
  }
  source.SetPosition(0);
  return crc;
}

bool TEntryCompressor::ReportProgress(const TDirItem& item, std::int64_t done, std::int64_t total) {
  bool& cancel = archiver_.CancelFlag();
  if (quietProgress_)
    return !cancel;
  archiver_.DoFileProgress(item.Source().SourceFileName, 100.0 * static_cast<double>(done) / total,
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
    throw EVZException::CreateFmt(neZip64Disabled, {item.Source().SourceFileName},
                                  archiver_.Owner());
}

} // namespace vorlune
