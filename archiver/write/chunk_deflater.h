// The chunks of one entry deflated independently, on worker threads when there are any.
//
// An entry of one chunk is one complete stream, made in one call by the whole-buffer codec
// where the build has it. The chunks of a larger entry are each primed with the last 32 KiB
// of the previous chunk's input as its dictionary and end byte-aligned with an empty stored
// block (a sync point), the last one with the final block; laid end to end the pieces are
// one raw deflate stream. The bytes never depend on the number of threads.
#pragma once

#include "archiver/container/byte_io.h"
#include "archiver/write/worker_pool.h"

#include <cstdint>
#include <deque>
#include <future>

namespace vorlune {

struct TDeflatedChunk {
  Bytes data;
  std::uint32_t crc = 0; // CRC-32 of the chunk's input
  std::size_t inputSize = 0;
};

// Deflates one chunk; `dictionary` holds at most the last 32 KiB of the previous input.
TDeflatedChunk DeflateChunk(int level, const Bytes& dictionary, const Bytes& input, bool last);

// Chunks in, deflated chunks out in the same order; at most `window` in flight.
class TChunkPipeline {
public:
  // Without a pool every chunk is deflated when it is pushed.
  TChunkPipeline(TWorkerPool* pool, int level, std::size_t window);
  // Waits for the chunks still in flight, so that none outlives the entry.
  ~TChunkPipeline();
  TChunkPipeline(const TChunkPipeline&) = delete;
  TChunkPipeline& operator=(const TChunkPipeline&) = delete;

  bool Full() const { return inFlight_.size() >= window_; }
  bool Empty() const { return inFlight_.empty(); }
  void Push(Bytes input, bool last);
  // The oldest chunk, once deflated; raises what its deflation raised.
  TDeflatedChunk Pop();

private:
  TWorkerPool* pool_;
  int level_;
  std::size_t window_;
  Bytes dictionary_;
  std::deque<std::future<TDeflatedChunk>> inFlight_;
};

} // namespace vorlune
