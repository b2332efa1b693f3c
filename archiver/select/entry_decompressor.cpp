#include "archiver/select/entry_decompressor.h"

#include "archiver/container/block_writer.h"
#include "archiver/container/deflate_codec.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/volume_io.h"
#include "archiver/container/zip_records.h"
#include "archiver/crypto/classic_cipher.h"
#include "platform/file_stream.h"
#include "platform/large_buffer.h"
#include "platform/memory_stream.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <zlib.h>

namespace vorlune {

namespace {

constexpr std::size_t InputChunk = 1 << 20;
constexpr std::size_t OutputChunk = 1 << 20;
constexpr std::size_t StoredPiece = 65535;
// An entry that inflates to at most this many bytes, from data read in one go, is inflated
// in one call into the buffers kept from entry to entry: no larger than a chunk, so that the
// buffers of every worker together stay small.
constexpr std::uint64_t WholeOutputLimit = OutputChunk;
// A larger one up to this size is inflated in one call too, into a buffer of its own taken
// from the budget below; beyond it, zlib streams.
constexpr std::uint64_t LargeWholeOutputLimit = 64 << 20;
// What the buffers of entries inflated whole may hold together, data read and data made, over
// every thread of the process: large entries on many workers wait for room instead of
// multiplying the memory. An entry asks for the same room at any thread count, so that it is
// inflated the same way (and reports the same progress) however many run beside it.
constexpr std::uint64_t LargeWholeBudget = 96 << 20;

// The room that large entries' buffers take, shared by every decompressor.
class TWholeEntryBudget {
public:
  // Waits until `bytes` are free and takes them; false, taking nothing, once `stopped`.
  bool Take(std::uint64_t bytes, const std::function<bool()>& stopped) {
    std::unique_lock lock(mutex_);
    while (used_ + bytes > LargeWholeBudget) {
      if (stopped())
        return false;
      // A cancel is polled: nobody wakes a waiter for it.
      freed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    used_ += bytes;
    return true;
  }
  void Give(std::uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      used_ -= bytes;
    }
    freed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t used_ = 0;
};

TWholeEntryBudget& WholeEntryBudget() {
  static TWholeEntryBudget budget;
  return budget;
}

// One large entry's data and what it inflates to, held while it is inflated.
// Its room, taken from the budget beforehand, goes back when it is released.
class TWholeEntryBuffer {
public:
  TWholeEntryBuffer(std::size_t input, std::size_t output)
      : share_{input + output}, bytes_(input + output), input_(input) {}

  std::span<std::uint8_t> Input() const { return bytes_.Bytes().first(input_); }
  std::span<std::uint8_t> Output() const { return bytes_.Bytes().subspan(input_); }

private:
  struct TShare {
    std::uint64_t Bytes;
    ~TShare() { WholeEntryBudget().Give(Bytes); }
  } share_;
  platform::TLargeBuffer bytes_;
  std::size_t input_;
};

// Whether a deflated entry is inflated in one call into a buffer of its own: larger than
// the kept buffers take, within the bound and the budget.
bool InflatesWholeApart(std::uint64_t compressedSize, std::uint64_t uncompressedSize) {
  const bool kept = compressedSize <= InputChunk && uncompressedSize <= WholeOutputLimit;
  return !kept && CanInflateWhole() && uncompressedSize <= LargeWholeOutputLimit &&
         compressedSize <= LargeWholeBudget - uncompressedSize;
}

// Raw inflate of one entry's deflate data.
class TInflater {
public:
  TInflater() {
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
      throw platform::Exception("error");
  }
  ~TInflater() { inflateEnd(&stream_); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  z_stream& Stream() { return stream_; }

private:
  z_stream stream_{};
};

// AE-2 entries carry a CRC-32 of zero by design; AE-1 entries a real one.
bool IsAe2(const TDirItem& item) {
  for (const TExtraField& field : item.ExtraFields)
    if (field.HeaderId == AesExtraId)
      if (const auto aes = ParseAesField(field.Span()))
        return aes->VendorVersion == 2;
  return false;
}

struct TDecompressingThreads {
  std::mutex Mutex;
  std::set<std::thread::id> Seen;
};

TDecompressingThreads& DecompressingThreads() {
  static TDecompressingThreads threads;
  return threads;
}

void NoteDecompressingThread() {
  TDecompressingThreads& threads = DecompressingThreads();
  std::lock_guard lock(threads.Mutex);
  threads.Seen.insert(std::this_thread::get_id());
}

} // namespace

std::set<std::thread::id> TakeDecompressingThreads() {
  TDecompressingThreads& threads = DecompressingThreads();
  std::lock_guard lock(threads.Mutex);
  return std::exchange(threads.Seen, {});
}

TEntryDecompressor::TEntryDecompressor(TArchiveContext& archiver, TExtractionProgress& progress)
    : archiver_(archiver), progress_(progress) {}

TEntryDecompressor::TEntryDecompressor(TArchiveContext& archiver, TExtractionProgress& progress,
                                       platform::TStream& archive, TProgressNotes& notes)
    : archiver_(archiver), progress_(progress), archive_(&archive), notes_(&notes) {}

void TEntryDecompressor::ExtractEntryToStream(std::int32_t index, platform::TStream& output) {
  TVZDirArray& items = archiver_.Catalogue().Items;
  if (index < 0 || index >= items.Count())
    throw EVZException(neEntryIndex, archiver_.Owner());
  const TDirItem& item = items.ItemAt(index);
  if (item.Header.Flag & FlagStrongEncryption)
    throw EVZException(neStrongEncryption, archiver_.Owner());
  // Shared bytes would be inflated once for every entry that claims them: a few kilobytes
  // could cost gigabytes.
  if (item.Overlaps)
    throw EVZException::WithReason(neEntryDataInvalid,
                                   "its bytes overlap another entry's (a possible zip bomb)",
                                   archiver_.Owner());
  NoteDecompressingThread();
  std::optional<TVolumeReader> volumes;
  platform::TStream* archive = archive_;
  try {
    if (!archive)
      archive = &volumes.emplace(archiver_, item.DiskStart());
    archive->SetPosition(static_cast<std::int64_t>(item.LocalHeaderOffset()));
  } catch (const EVZException&) {
    throw;
  } catch (const platform::Exception& error) {
    // The archive cannot be read where the entry lies: that entry's failure alone.
    throw EVZException(neEntryDataInvalid, archiver_.Owner(), TVZFailureReason::Of(error));
  }
  const bool whole = DecompressEntry(*archive, output, item);
  if (!whole && !Cancelled() && !archiver_.ExtractCorruptedFiles() && !progress_.SkipRequested)
    throw EVZException(neEntryDataInvalid, archiver_.Owner());
}

bool TEntryDecompressor::DecompressEntry(platform::TStream& archive, platform::TStream& output,
                                         const TDirItem& item) {
  std::array<std::uint8_t, LocalHeaderSize> header;
  if (archive.Read(header.data(), LocalHeaderSize) != static_cast<std::int64_t>(LocalHeaderSize))
    return false;
  const TLocalFileHeader local = TLocalFileHeader::Decode(header);
  if (local.Signature != LocalHeaderSignature)
    return false;
  archive.Seek(local.NameLength + local.ExtraLength, platform::TSeekOrigin::soCurrent);
  crc_ = 0;
  dataEnded_ = false;
  produced_ = 0;

  std::uint64_t compressedSize = item.CompressedSize();
  const std::uint64_t uncompressedSize = item.UncompressedSize();
  const std::int64_t directory = archiver_.Catalogue().CentralDirOffset;
  const std::int64_t start = archive.Position();
  const auto room = static_cast<std::uint64_t>(std::max<std::int64_t>(directory - start, 0));
  if (archiver_.SpanningMode() == smNone && compressedSize > room)
    compressedSize = room;
  fileTotal_ = uncompressedSize ? uncompressedSize : 2;
  declared_ = uncompressedSize;
  progress_.SkipRequested = false;

  std::unique_ptr<TAESCryptoTransform> aes;
  const int aesKeyBits = AesKeyBits(item.EncryptionAlgorithm);
  if (item.IsEncrypted() && item.Header.VersionNeeded < VersionAesLimit && aesKeyBits) {
    aes = std::make_unique<TAESCryptoTransform>(aesKeyBits, item.ActualMethod);
    aes->SetMode(TVZCryptoTransform::tmDecrypt);
  }

  bool ok = false;
  switch (item.ActualMethod) {
  case MethodStored:
  case MethodDeflate:
    ok = DecompressData(archive, output, item, local, compressedSize, aes.get());
    break;
  case MethodDeflate64:
    throw EVZException(neDeflate64, nullptr);
  default:
    break;
  }
  if (!ok || produced_ != uncompressedSize)
    return false;
  if (aes && aes->AuthenticationFails())
    return false;
  if ((local.Flag & FlagDataDescriptor) && !DescriptorAgrees(archive, item, start))
    return false;
  // AE-2 entries hold no CRC-32: the code over the encrypted bytes checks them instead.
  return (aes && IsAe2(item)) || crc_ == item.Header.Crc32;
}

bool TEntryDecompressor::DescriptorAgrees(platform::TStream& archive, const TDirItem& item,
                                          std::int64_t dataStart) {
  if (!dataEnded_) {
    // Where the data ends is known only within one volume.
    if (archiver_.SpanningMode() != smNone)
      return true;
    if (item.CompressedSize() > static_cast<std::uint64_t>(archive.Size() - dataStart))
      return false;
    archive.SetPosition(dataStart + static_cast<std::int64_t>(item.CompressedSize()));
  }
  // The short form first: reading further than the descriptor could ask for another volume.
  Bytes bytes(DataDescriptorSize);
  bytes.resize(static_cast<std::size_t>(
      archive.Read(bytes.data(), static_cast<std::int64_t>(DataDescriptorSize))));
  const auto agrees = [&] {
    return DataDescriptorAgrees(bytes, item.Header.Crc32, item.CompressedSize(),
                                item.UncompressedSize());
  };
  if (agrees() || bytes.size() < DataDescriptorSize)
    return agrees();
  bytes.resize(DataDescriptorMaxSize);
  bytes.resize(DataDescriptorSize +
               static_cast<std::size_t>(archive.Read(
                   bytes.data() + DataDescriptorSize,
                   static_cast<std::int64_t>(DataDescriptorMaxSize - DataDescriptorSize))));
  return agrees();
}

bool TEntryDecompressor::DecompressData(platform::TStream& archive, platform::TStream& output,
                                        const TDirItem& item, const TLocalFileHeader& local,
                                        std::uint64_t compressedSize, TAESCryptoTransform* aes) {
  std::optional<ClassicKeys> keys;
  if (item.IsEncrypted()) {
    const std::size_t overhead = aes ? aes->Overhead() : ClassicHeaderSize;
    if (compressedSize < overhead)
      return false;
    compressedSize -= overhead;
    // Read once: the header may run over into the next volume, where it cannot be sought
    // back to for the next password.
    const std::size_t headerSize = aes ? aes->SaltSize() + AesVerifierSize : ClassicHeaderSize;
    Bytes bytes(headerSize);
    if (archive.Read(bytes.data(), static_cast<std::int64_t>(headerSize)) !=
        static_cast<std::int64_t>(headerSize))
      return false;
    platform::TMemoryStream header;
    header.WriteBuffer(bytes.data(), static_cast<std::int64_t>(headerSize));
    const bool fits = AskUntilPasswordFits(header, item, [&](const std::string& password) {
      if (aes)
        return aes->ReadEncryptionHeader(header) && aes->CheckPasswordAes(password);
      keys.emplace(password);
      return CheckClassicHeader(header, *keys, local.Flag, local.Time, local.Crc32);
    });
    if (!fits)
      return false;
  }
  // Made only for data that zlib inflates: most entries go in one call, without it.
  std::optional<TInflater> inflater;
  if (item.ActualMethod == MethodDeflate && InflatesWholeApart(compressedSize, declared_))
    return InflateApart(archive, output, item, compressedSize, keys ? &*keys : nullptr, aes);
  // The buffers only grow, so that a run of small entries fills them once.
  const auto inputSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(compressedSize, InputChunk));
  if (input_.size() < inputSize)
    input_.resize(inputSize);
  if (item.ActualMethod == MethodDeflate && output_.size() < OutputChunk)
    output_.resize(OutputChunk);
  Bytes& input = input_;
  // A whole entry may have grown the buffer: the steps stay those of one chunk, so that the
  // progress an entry reports does not depend on the entries before it.
  const std::span<std::uint8_t> out(output_.data(), std::min(output_.size(), OutputChunk));

  std::uint64_t done = 0;
  while (done < compressedSize && !Cancelled()) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(InputChunk, compressedSize - done));
    if (archive.Read(input.data(), static_cast<std::int64_t>(count)) !=
        static_cast<std::int64_t>(count))
      return false;
    if (keys)
      keys->DecryptRange(input.data(), count);
    else if (aes)
      aes->DecryptRangeAes(input.data(), count);
    if (item.ActualMethod == MethodStored) {
      bool overflow = false;
      if (!CopyStored(output, item, input.data(), count, done, overflow))
        return !overflow;
      done += count;
      continue;
    }
    if (count == compressedSize && declared_ <= WholeOutputLimit)
      if (const auto written = InflateInOneCall(output, item, std::span(input.data(), count))) {
        if (!*written)
          return true;
        done = compressedSize;
        break;
      }
    if (!inflater)
      inflater.emplace();
    const TFed fed = Feed(inflater->Stream(), std::span(input.data(), count), output, item, out);
    if (fed == TFed::Damaged)
      return false;
    if (fed == TFed::Stopped)
      return true;
    done += count;
    if (fed == TFed::Ended)
      break;
  }
  // The code follows the data; with data left unread it stays unread and the check fails.
  if (aes && done == compressedSize)
    aes->ReadAuthenticationCode(archive);
  dataEnded_ = done == compressedSize;
  return true;
}

TEntryDecompressor::TFed TEntryDecompressor::Feed(z_stream& z, std::span<std::uint8_t> input,
                                                  platform::TStream& output, const TDirItem& item,
                                                  std::span<std::uint8_t> out) {
  z.next_in = input.data();
  z.avail_in = static_cast<uInt>(input.size());
  bool ended = false;
  do {
    if (!ReportProgress(item, z.total_out))
      return TFed::Stopped;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result < 0 && result != Z_BUF_ERROR)
      return TFed::Damaged;
    const std::size_t made = out.size() - z.avail_out;
    // A declared size is all an entry may produce: a bomb stops here, not on the disk.
    if (produced_ + made > declared_)
      return TFed::Damaged;
    if (made && !WriteOut(output, out.data(), made))
      return TFed::Stopped;
    crc_ = Crc32(crc_, out.data(), made);
    produced_ += made;
    ended = result == Z_STREAM_END;
    if (made == 0 && z.avail_in == 0)
      break;
  } while (!ended && (z.avail_in > 0 || z.avail_out == 0));
  return ended ? TFed::Ended : TFed::More;
}

bool TEntryDecompressor::InflateApart(platform::TStream& archive, platform::TStream& output,
                                      const TDirItem& item, std::uint64_t compressedSize,
                                      ClassicKeys* keys, TAESCryptoTransform* aes) {
  if (!WholeEntryBudget().Take(compressedSize + declared_, [this] { return Cancelled(); }))
    return true;
  TWholeEntryBuffer buffer(static_cast<std::size_t>(compressedSize),
                           static_cast<std::size_t>(declared_));
  const std::span<std::uint8_t> input = buffer.Input();
  if (archive.Read(input.data(), static_cast<std::int64_t>(input.size())) !=
      static_cast<std::int64_t>(input.size()))
    return false;
  if (keys)
    keys->DecryptRange(input.data(), input.size());
  else if (aes)
    aes->DecryptRangeAes(input.data(), input.size());
  const std::span<std::uint8_t> whole = buffer.Output();
  if (InflateWhole(input, whole)) {
    // Written in the steps of a streamed entry, each told before it goes out.
    for (std::size_t at = 0; at < whole.size(); at += OutputChunk) {
      const std::size_t piece = std::min(OutputChunk, whole.size() - at);
      if (!ReportProgress(item, at) || !WriteOut(output, whole.data() + at, piece))
        return true;
      crc_ = Crc32(crc_, whole.data() + at, piece);
      produced_ += piece;
    }
  } else {
    // zlib says how far the data is good, in the kept buffer's steps.
    if (output_.size() < OutputChunk)
      output_.resize(OutputChunk);
    TInflater inflater;
    const TFed fed =
        Feed(inflater.Stream(), input, output, item, std::span(output_.data(), OutputChunk));
    if (fed == TFed::Damaged)
      return false;
    if (fed == TFed::Stopped)
      return true;
  }
  if (aes)
    aes->ReadAuthenticationCode(archive);
  dataEnded_ = true;
  return true;
}

std::optional<bool> TEntryDecompressor::InflateInOneCall(platform::TStream& output,
                                                         const TDirItem& item,
                                                         std::span<const std::uint8_t> data) {
  if (output_.size() < declared_)
    output_.resize(static_cast<std::size_t>(declared_));
  const std::span<std::uint8_t> whole(output_.data(), static_cast<std::size_t>(declared_));
  if (!InflateWhole(data, whole))
    return std::nullopt;
  if (!ReportProgress(item, 0) || (!whole.empty() && !WriteOut(output, whole.data(), whole.size())))
    return false;
  crc_ = Crc32(crc_, whole.data(), whole.size());
  produced_ = declared_;
  return true;
}

bool TEntryDecompressor::AskUntilPasswordFits(platform::TStream& header, const TDirItem& item,
                                              const std::function<bool(const std::string&)>& fits) {
  while (true) {
    header.SetPosition(0);
    // No password means none was given: a check byte that fits it by chance (one time in 256
    // for classic entries) must not turn the question into a checksum error.
    if (!archiver_.Password().empty() && fits(archiver_.Password()))
      return true;
    std::string password = archiver_.Password();
    archiver_.DoPassword(item.Name, password, progress_.SkipRequested);
    if (progress_.SkipRequested)
      return false;
    // The password given stays the component's, for the entries that follow.
    archiver_.SetPassword(password);
  }
}

bool TEntryDecompressor::CopyStored(platform::TStream& output, const TDirItem& item,
                                    const std::uint8_t* data, std::size_t count, std::uint64_t done,
                                    bool& overflow) {
  for (std::size_t at = 0; at < count;) {
    const std::size_t piece = std::min(StoredPiece, count - at);
    if (produced_ + piece > declared_) {
      overflow = true;
      return false;
    }
    produced_ += piece;
    crc_ = Crc32(crc_, data + at, piece);
    at += piece;
    if (!ReportProgress(item, done + at))
      return false;
    if (!WriteOut(output, data + at - piece, piece))
      return false;
  }
  return true;
}

bool TEntryDecompressor::ReplayProgress(const TDirItem& item, std::uint64_t fileDone) {
  fileTotal_ = item.UncompressedSize() ? item.UncompressedSize() : 2;
  return ReportProgress(item, fileDone);
}

void TEntryDecompressor::TrimBuffers() {
  for (Bytes* buffer : {&input_, &output_})
    if (buffer->size() > OutputChunk) {
      buffer->resize(OutputChunk);
      buffer->shrink_to_fit();
    }
}

bool TEntryDecompressor::Cancelled() const {
  return notes_ ? notes_->Stopped() : archiver_.CancelFlag();
}

bool TEntryDecompressor::WriteOut(platform::TStream& output, const std::uint8_t* data,
                                  std::size_t count) {
  if (!notes_)
    return WriteBlock(archiver_, output, data, count);
  if (output.Write(data, static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count)) {
    const int error = platform::LastShortWriteError();
    const auto* file = dynamic_cast<const platform::TFileStream*>(&output);
    throw platform::EOSError("Cannot write file",
                             platform::WideToUtf8(file ? file->FileName() : archiver_.FileName()),
                             error ? error : ENOSPC);
  }
  return true;
}

bool TEntryDecompressor::ReportProgress(const TDirItem& item, std::uint64_t fileDone) {
  if (notes_)
    return notes_->Note(fileDone);
  bool& cancel = archiver_.CancelFlag();
  const double file = static_cast<double>(fileDone) / static_cast<double>(fileTotal_);
  archiver_.DoFileProgress(item.Name, file * 100.0, item.Operation, ppProcess, cancel);
  if (cancel)
    return false;
  const double overall = progress_.ItemsToProcess
                             ? (file + progress_.ProcessedItems) / progress_.ItemsToProcess * 100.0
                             : 0.0;
  archiver_.DoOverallProgress(overall, item.Operation, ppProcess, cancel);
  return !cancel;
}

} // namespace vorlune
