#include "archiver/write/chunk_deflater.h"

#include "archiver/container/deflate_codec.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <zlib.h>

namespace vorlune {

namespace {

constexpr std::size_t DictionarySize = 32768;

// One raw deflate stream (RFC 1951 without zlib's header and trailer).
class TDeflateStream {
public:
  explicit TDeflateStream(int level) {
    if (deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw platform::Exception("Deflate failed: cannot initialise zlib");
  }
  ~TDeflateStream() { deflateEnd(&stream_); }
  TDeflateStream(const TDeflateStream&) = delete;
  TDeflateStream& operator=(const TDeflateStream&) = delete;

  void SetDictionary(const Bytes& dictionary) {
    if (!dictionary.empty())
      deflateSetDictionary(&stream_, dictionary.data(), static_cast<uInt>(dictionary.size()));
  }

  Bytes Deflate(const Bytes& input, bool last) {
    Bytes out(deflateBound(&stream_, input.size()) + 16);
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (result == Z_STREAM_ERROR || stream_.avail_in != 0 || (last && result != Z_STREAM_END))
      throw platform::Exception("Deflate failed: " + std::string(stream_.msg ? stream_.msg : "?"));
    out.resize(out.size() - stream_.avail_out);
    // The piece may wait in memory behind others: it keeps only what it holds.
    out.shrink_to_fit();
    return out;
  }

private:
  z_stream stream_{};
};

Bytes TailOf(const Bytes& input) {
  const std::size_t count = std::min(input.size(), DictionarySize);
  return Bytes(input.end() - static_cast<std::ptrdiff_t>(count), input.end());
}

} // namespace

// An entry of one chunk is deflated in one call where the build can; the chunks of a larger
// entry go through zlib, which primes each with the previous one's end.
TDeflatedChunk DeflateChunk(int level, const Bytes& dictionary, const Bytes& input, bool last) {
  TDeflatedChunk chunk;
  std::optional<Bytes> whole;
  if (dictionary.empty() && last)
    whole = DeflateWhole(level, input);
  if (whole) {
    chunk.data = std::move(*whole);
  } else {
    TDeflateStream stream(level);
    stream.SetDictionary(dictionary);
    chunk.data = stream.Deflate(input, last);
  }
  chunk.crc = Crc32(0, input.data(), input.size());
  chunk.inputSize = input.size();
  return chunk;
}

TChunkPipeline::TChunkPipeline(TWorkerPool* pool, int level, std::size_t window)
    : pool_(pool), level_(level), window_(std::max<std::size_t>(window, 1)) {}

TChunkPipeline::~TChunkPipeline() {
  for (auto& chunk : inFlight_)
    chunk.wait();
}

void TChunkPipeline::Push(Bytes input, bool last) {
  Bytes dictionary = std::exchange(dictionary_, TailOf(input));
  if (!pool_) {
    std::promise<TDeflatedChunk> done;
    try {
      done.set_value(DeflateChunk(level_, dictionary, input, last));
    } catch (...) {
      done.set_exception(std::current_exception());
    }
    inFlight_.push_back(done.get_future());
    return;
  }
  auto task = std::make_shared<std::packaged_task<TDeflatedChunk()>>(
      [level = level_, dictionary = std::move(dictionary), input = std::move(input), last] {
        return DeflateChunk(level, dictionary, input, last);
      });
  inFlight_.push_back(task->get_future());
  pool_->Submit([task] { (*task)(); });
}

TDeflatedChunk TChunkPipeline::Pop() {
  std::future<TDeflatedChunk> oldest = std::move(inFlight_.front());
  inFlight_.pop_front();
  return oldest.get();
}

} // namespace vorlune
