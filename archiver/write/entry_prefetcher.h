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
#include <unordered_map>
#include <vector>

namespace vorlune {

class TEntryPrefetcher {
public:
  // Nothing is read ahead without a pool. The sources in flight hold at most `budget` bytes
  // together, though one entry always may go, so that many small files keep the workers busy
  // while the memory stays that of one chunk.
  TEntryPrefetcher(TWorkerPool* pool, std::size_t budget, std::uint16_t shareMode);
  // Waits for the entries in flight, so that none outlives the pass.
  ~TEntryPrefetcher();
  TEntryPrefetcher(const TEntryPrefetcher&) = delete;
  TEntryPrefetcher& operator=(const TEntryPrefetcher&) = delete;

  // Starts the entries after `current` that `eligible` accepts, in order, while the budget
  // allows. Each item is considered once; one that a deletion moves is written the usual way.
  void Advance(const TVZDirArray& items, std::int32_t current,
               const std::function<bool(const TDirItem&)>& eligible);
  // The deflated source of `item` when it was read ahead; waits for it, so that the worker
  // has let go of the file before the pass opens it. The caller checks its size.
  std::optional<TDeflatedChunk> Take(const TDirItem& item);

private:
  struct TPrefetch {
    WideString source;
    std::size_t size;
    std::future<std::optional<TDeflatedChunk>> result;
  };
  // Sources handed to one worker together: a task per small file would cost more in
  // hand-overs than deflating it does.
  struct TBatchItem {
    WideString source;
    std::size_t size;
    int level;
    std::promise<std::optional<TDeflatedChunk>> result;
  };

  void Start(const TDirItem& item, std::size_t size);
  void SubmitBatch();
  // Takes a prefetch out of the account of what is in flight.
  void Forget(const TPrefetch& prefetch);

  TWorkerPool* pool_;
  std::size_t budget_;
  std::uint16_t shareMode_;
  std::deque<TPrefetch> inFlight_;
  std::vector<TBatchItem> batch_;
  std::size_t batchBytes_ = 0;
  std::size_t bytesInFlight_ = 0;
  // How many prefetches of each source are in flight: most items have none, and are answered
  // without a search.
  std::unordered_map<WideString, int> pathsInFlight_;
  std::int32_t next_ = 0; // the first item not considered yet
};

} // namespace vorlune
