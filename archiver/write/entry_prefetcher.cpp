#include "archiver/write/entry_prefetcher.h"

#include "platform/exceptions.h"
#include "platform/file_stream.h"

namespace vorlune {

namespace {

// How far past the current entry the pass looks for entries to start.
constexpr std::int32_t Lookahead = 64;

// The whole file, or nothing when it cannot be read or does not hold `size` bytes.
std::optional<TDeflatedChunk> ReadAndDeflate(const WideString& fileName, std::uint16_t shareMode,
                                             std::size_t size, int level) {
  try {
    platform::TFileStream file(fileName, platform::fmOpenRead | shareMode);
    Bytes input(size + 1);
    const std::int64_t got = file.Read(input.data(), static_cast<std::int64_t>(input.size()));
    if (got != static_cast<std::int64_t>(size))
      return std::nullopt;
    input.resize(size);
    return DeflateChunk(level, {}, input, true);
  } catch (const platform::Exception&) {
    return std::nullopt;
  }
}

} // namespace

TEntryPrefetcher::TEntryPrefetcher(TWorkerPool* pool, std::size_t window, std::uint16_t shareMode)
    : pool_(pool), window_(window), shareMode_(shareMode) {}

TEntryPrefetcher::~TEntryPrefetcher() {
  for (TPrefetch& prefetch : inFlight_)
    prefetch.result.wait();
}

void TEntryPrefetcher::Advance(const TVZDirArray& items, std::int32_t current,
                               const std::function<bool(const TDirItem&)>& eligible) {
  if (!pool_)
    return;
  const std::int32_t end = std::min(items.Count(), current + 1 + Lookahead);
  for (std::int32_t i = current + 1; i < end && inFlight_.size() < window_; ++i) {
    const TDirItem& item = items.ItemAt(i);
    if (!eligible(item) || started_.contains(item.SourceFileName))
      continue;
    started_.insert(item.SourceFileName);
    auto task = std::make_shared<std::packaged_task<std::optional<TDeflatedChunk>()>>(
        [source = item.SourceFileName, share = shareMode_,
         size = static_cast<std::size_t>(item.UncompressedSize()),
         level = item.EntryCompressionMode] { return ReadAndDeflate(source, share, size, level); });
    inFlight_.push_back({item.SourceFileName, task->get_future()});
    pool_->Submit([task] { (*task)(); });
  }
}

std::optional<TDeflatedChunk> TEntryPrefetcher::Take(const TDirItem& item, std::int64_t size) {
  for (auto at = inFlight_.begin(); at != inFlight_.end(); ++at) {
    if (at->source != item.SourceFileName)
      continue;
    std::optional<TDeflatedChunk> chunk = at->result.get();
    // Entries before this one were dropped from the pass; their results are of no use.
    for (auto skipped = inFlight_.begin(); skipped != at; ++skipped)
      skipped->result.wait();
    inFlight_.erase(inFlight_.begin(), at + 1);
    if (chunk && static_cast<std::int64_t>(chunk->inputSize) == size)
      return chunk;
    return std::nullopt;
  }
  return std::nullopt;
}

} // namespace vorlune
