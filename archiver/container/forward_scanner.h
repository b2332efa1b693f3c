// Forward search for a byte pattern in a stream, window by window, so that long stretches
// are read in few large reads and a pattern across a window edge is still found. The last
// window read is kept, so that a run of searches moving forward reads each byte about once.
#pragma once

#include "archiver/container/byte_io.h"
#include "platform/stream.h"

#include <cstdint>
#include <span>

namespace vorlune {

class TForwardScanner {
public:
  TForwardScanner(platform::TStream& stream, std::size_t windowSize);

  // Position of the first `pattern` at or after `start`; -1 when there is none. The
  // stream's position is the same afterwards.
  std::int64_t Find(std::int64_t start, std::span<const std::uint8_t> pattern);
  // Up to `count` bytes at `position`, fewer at the end of the stream.
  Bytes ReadAt(std::int64_t position, std::size_t count);
  std::int64_t StreamSize() const { return size_; }

private:
  void LoadWindow(std::int64_t position);

  platform::TStream& stream_;
  std::size_t windowSize_;
  std::int64_t size_;
  Bytes window_;
  std::int64_t windowStart_ = -1;
};

} // namespace vorlune
