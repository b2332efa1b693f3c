#include "archiver/container/byte_io.h"

#include "archiver/errors.h"

namespace vorlune {

std::span<const std::uint8_t> TByteReader::Span(std::size_t count) {
  if (count > Remaining())
    throw EVZException(neInvalidArchive, nullptr);
  auto part = bytes_.subspan(pos_, count);
  pos_ += count;
  return part;
}

std::uint64_t TByteReader::Take(std::size_t width) {
  auto part = Span(width);
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i)
    v |= static_cast<std::uint64_t>(part[i]) << (8 * i);
  return v;
}

} // namespace vorlune
