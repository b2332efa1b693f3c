#include "platform/stream.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <vector>

namespace vorlune::platform {

namespace {

constexpr std::int64_t CopyBlockSize = 64 * 1024;

} // namespace

std::int64_t TStream::Size() {
  std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count != 0 && Read(buffer, count) != count)
    throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count)
    ShortWriteFailed();
}

void TStream::ShortWriteFailed() {
  throw EStreamError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<char> block(
      static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, CopyBlockSize)));
  for (std::int64_t remaining = count; remaining > 0;) {
    std::int64_t chunk = std::min(remaining, CopyBlockSize);
    source.ReadBuffer(block.data(), chunk);
    WriteBuffer(block.data(), chunk);
    remaining -= chunk;
  }
  return count;
}

} // namespace vorlune::platform
