// Small entries of an update pass read and deflated ahead on the worker threads, while the
// pass writes the entry before them; the pass takes the results in catalogue order.
//
// Only what cannot change the archive's bytes is done ahead: a whole source of at most one
// chunk, deflated as its only chunk. Opening the source, every event and every failure stay
// with the pass, in order; a source that cannot be read ahead is simply written the usual way.
#pragma once

#include "archiver/container/dir_array.h"
#include "archiver/write/chunk_deflater.h"
#include "archiver/write/worker_pool.h"

#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <unordered_set>

namespace vorlune {

class TEntryPrefetcher {
public:
  // Nothing is read ahead without a pool. At most `window` entries are in flight.
  TEntryPrefetcher(TWorkerPool* pool, std::size_t window, std::uint16_t shareMode);
  // Waits for the entries in flight, so that none outlives the pass.
  ~TEntryPrefetcher();
  TEntryPrefetcher(const TEntryPrefetcher&) = delete;
  TEntryPrefetcher& operator=(const TEntryPrefetcher&) = delete;

  // Starts the entries after `current` that `eligible` accepts, until the window is full.
  void Advance(const TVZDirArray& items, std::int32_t current,
               const std::function<bool(const TDirItem&)>& eligible);
  // The deflated source of `item` when it was read ahead with exactly `size` bytes.
  std::optional<TDeflatedChunk> Take(const TDirItem& item, std::int64_t size);

private:
  struct TPrefetch {
    WideString source;
    std::future<std::optional<TDeflatedChunk>> result;
  };

  TWorkerPool* pool_;
  std::size_t window_;
  std::uint16_t shareMode_;
  std::deque<TPrefetch> inFlight_;
  std::unordered_set<WideString> started_;
};

} // namespace vorlune
