#include "platform/memory_stream.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <cstring>

namespace vorlune::platform {

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  std::int64_t available = Size() - position_;
  if (count <= 0 || available <= 0)
    return 0;
  std::int64_t taken = std::min(count, available);
  std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(taken));
  position_ += taken;
  return taken;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0)
    return 0;
  std::int64_t end = position_ + count;
  // Writing past the end leaves zeros in the gap, as a file would.
  if (end > Size())
    data_.resize(static_cast<std::size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                      : origin == TSeekOrigin::soCurrent ? position_
                                                         : Size();
  if (base + offset < 0)
    throw EStreamError("Stream seek error");
  position_ = base + offset;
  return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0)
    throw EStreamError("Stream size error");
  data_.resize(static_cast<std::size_t>(size));
  position_ = std::min(position_, size);
}

} // namespace vorlune::platform
