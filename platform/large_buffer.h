// Memory for one buffer of many megabytes, taken from the system directly and given back
// whole when released, in pages as large as the system offers: touching it the first time
// costs a fault per large page instead of one per small page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlune::platform {

class TLargeBuffer {
public:
  // `size` bytes, uninitialised; raises std::bad_alloc when the system has none.
  explicit TLargeBuffer(std::size_t size);
  ~TLargeBuffer();
  TLargeBuffer(const TLargeBuffer&) = delete;
  TLargeBuffer& operator=(const TLargeBuffer&) = delete;

  std::span<std::uint8_t> Bytes() const { return {data_, size_}; }

private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

} // namespace vorlune::platform
