#include "archiver/container/forward_scanner.h"

#include <algorithm>

namespace vorlune {

namespace {

// Restores the stream's position when a search ends, also by an exception.
class PositionGuard {
public:
  explicit PositionGuard(platform::TStream& stream) : stream_(stream), saved_(stream.Position()) {}
  ~PositionGuard() {
    try {
      stream_.SetPosition(saved_);
    } catch (...) {
    }
  }
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

private:
  platform::TStream& stream_;
  std::int64_t saved_;
};

} // namespace

TForwardScanner::TForwardScanner(platform::TStream& stream, std::size_t windowSize)
    : stream_(stream), windowSize_(windowSize), size_(stream.Size()) {}

std::int64_t TForwardScanner::Find(std::int64_t start, std::span<const std::uint8_t> pattern) {
  const auto length = static_cast<std::int64_t>(pattern.size());
  if (length == 0 || start < 0)
    return -1;
  PositionGuard guard(stream_);
  for (std::int64_t pos = start; pos + length <= size_;) {
    std::int64_t windowEnd = windowStart_ + static_cast<std::int64_t>(window_.size());
    if (windowStart_ < 0 || pos < windowStart_ || pos + length > windowEnd) {
      LoadWindow(pos);
      windowEnd = windowStart_ + static_cast<std::int64_t>(window_.size());
      if (pos + length > windowEnd)
        return -1;
    }
    auto first = window_.begin() + (pos - windowStart_);
    auto hit = std::search(first, window_.end(), pattern.begin(), pattern.end());
    if (hit != window_.end())
      return windowStart_ + (hit - window_.begin());
    // Windows overlap by the pattern's length less one, so no pattern is cut in two.
    pos = windowEnd - length + 1;
  }
  return -1;
}

Bytes TForwardScanner::ReadAt(std::int64_t position, std::size_t count) {
  if (position < 0 || position >= size_)
    return {};
  count = static_cast<std::size_t>(std::min<std::int64_t>(count, size_ - position));
  std::int64_t windowEnd = windowStart_ + static_cast<std::int64_t>(window_.size());
  if (windowStart_ >= 0 && position >= windowStart_ &&
      position + static_cast<std::int64_t>(count) <= windowEnd)
    return Bytes(window_.begin() + (position - windowStart_),
                 window_.begin() + (position - windowStart_) + count);
  PositionGuard guard(stream_);
  Bytes bytes(count);
  stream_.SetPosition(position);
  bytes.resize(static_cast<std::size_t>(stream_.Read(bytes.data(), count)));
  return bytes;
}

void TForwardScanner::LoadWindow(std::int64_t position) {
  std::size_t count =
      static_cast<std::size_t>(std::min<std::int64_t>(windowSize_, size_ - position));
  window_.resize(count);
  stream_.SetPosition(position);
  window_.resize(static_cast<std::size_t>(stream_.Read(window_.data(), count)));
  windowStart_ = position;
}

} // namespace vorlune
