#include "platform/large_buffer.h"

#include "platform/windows/win32.h"

#include <new>

namespace vorlune::platform {

TLargeBuffer::TLargeBuffer(std::size_t size) : size_(size), mapped_(size) {
  data_ = static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, size ? size : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (!data_)
    throw std::bad_alloc();
}

TLargeBuffer::~TLargeBuffer() {
  if (data_)
    VirtualFree(data_, 0, MEM_RELEASE);
}

} // namespace vorlune::platform
