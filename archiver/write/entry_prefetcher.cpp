#include "archiver/write/entry_prefetcher.h"

#include "platform/exceptions.h"
#include "platform/file_stream.h"

#include <algorithm>

namespace vorlune {

namespace {

// A batch goes to a worker once it holds this many bytes or sources.
constexpr std::size_t BatchBytes = 256 * 1024;
constexpr std::size_t BatchSources = 64;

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

TEntryPrefetcher::TEntryPrefetcher(TWorkerPool* pool, std::size_t budget, std::uint16_t shareMode)
    : pool_(pool), budget_(budget), shareMode_(shareMode) {}

TEntryPrefetcher::~TEntryPrefetcher() {
  // Sources never handed to a worker: their results are broken promises, ready at once.
  batch_.clear();
  for (TPrefetch& prefetch : inFlight_)
    prefetch.result.wait();
}

void TEntryPrefetcher::Advance(const TVZDirArray& items, std::int32_t current,
                               const std::function<bool(const TDirItem&)>& eligible) {
  if (!pool_)
    return;
  for (next_ = std::max(next_, current + 1); next_ < items.Count(); ++next_) {
    const TDirItem& item = items.ItemAt(next_);
    if (!eligible(item))
      continue;
    const auto size = static_cast<std::size_t>(item.UncompressedSize());
    if (!inFlight_.empty() && bytesInFlight_ + size > budget_)
      break;
    Start(item, size);
  }
  SubmitBatch();
}

std::optional<TDeflatedChunk> TEntryPrefetcher::Take(const TDirItem& item) {
  if (!pathsInFlight_.contains(item.Source().SourceFileName))
    return std::nullopt;
  const auto found = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const TPrefetch& p) {
    return p.source == item.Source().SourceFileName;
  });
  if (found == inFlight_.end())
    return std::nullopt;
  // Entries before this one were dropped from the pass; their results are of no use.
  for (auto at = inFlight_.begin(); at != found; ++at) {
    at->result.wait();
    Forget(*at);
  }
  std::future<std::optional<TDeflatedChunk>> result = std::move(found->result);
  Forget(*found);
  inFlight_.erase(inFlight_.begin(), found + 1);
  try {
    return result.get();
  } catch (...) {
    // Written the usual way, which reports whatever failed in its turn.
    return std::nullopt;
  }
}

void TEntryPrefetcher::Start(const TDirItem& item, std::size_t size) {
  const WideString& source = item.Source().SourceFileName;
  batch_.push_back({source, size, item.EntryCompressionMode, {}});
  inFlight_.push_back({source, size, batch_.back().result.get_future()});
  ++pathsInFlight_[source];
  bytesInFlight_ += size;
  batchBytes_ += size;
  if (batchBytes_ >= BatchBytes || batch_.size() >= BatchSources)
    SubmitBatch();
}

void TEntryPrefetcher::Forget(const TPrefetch& prefetch) {
  bytesInFlight_ -= prefetch.size;
  if (const auto path = pathsInFlight_.find(prefetch.source); --path->second == 0)
    pathsInFlight_.erase(path);
}

void TEntryPrefetcher::SubmitBatch() {
  if (batch_.empty())
    return;
  auto batch = std::make_shared<std::vector<TBatchItem>>(std::move(batch_));
  batch_.clear();
  batchBytes_ = 0;
  pool_->Submit([batch, share = shareMode_] {
    for (TBatchItem& item : *batch) {
      try {
        item.result.set_value(ReadAndDeflate(item.source, share, item.size, item.level));
      } catch (...) {
        item.result.set_exception(std::current_exception());
      }
    }
  });
}

} // namespace vorlune
