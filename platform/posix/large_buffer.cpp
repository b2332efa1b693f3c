#include "platform/large_buffer.h"

#include <new>
#include <sys/mman.h>

namespace vorlune::platform {

namespace {

constexpr std::size_t LargePage = 2u << 20;

} // namespace

TLargeBuffer::TLargeBuffer(std::size_t size) : size_(size) {
  // One large page more than needed, so that the buffer can start on a boundary of one.
  mapped_ = (size + LargePage - 1) / LargePage * LargePage + LargePage;
  void* map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED)
    throw std::bad_alloc();
  auto* start = static_cast<std::uint8_t*>(map);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::size_t skip = (LargePage - address % LargePage) % LargePage;
  // The ends beyond the aligned part go back at once.
  if (skip)
    munmap(start, skip);
  const std::size_t kept = mapped_ - skip;
  const std::size_t body = (size + LargePage - 1) / LargePage * LargePage;
  if (kept > body)
    munmap(start + skip + body, kept - body);
  data_ = start + skip;
  mapped_ = body;
#ifdef MADV_HUGEPAGE
  // A hint: without large pages the buffer works all the same.
  madvise(data_, mapped_, MADV_HUGEPAGE);
#endif
}

TLargeBuffer::~TLargeBuffer() {
  if (mapped_)
    munmap(data_, mapped_);
}

} // namespace vorlune::platform
