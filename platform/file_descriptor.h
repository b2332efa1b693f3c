// One open file of the system, with one owner: closed when the owner goes, never twice. A
// descriptor on POSIX systems, a handle on Windows.
#pragma once

#include <cstdint>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vorlune::platform {

#ifdef _WIN32
using TNativeFile = void*; // HANDLE
// INVALID_HANDLE_VALUE, without the system's header here.
inline TNativeFile InvalidNativeFile() noexcept {
  return reinterpret_cast<TNativeFile>(static_cast<std::intptr_t>(-1));
}
// Calls that fail give INVALID_HANDLE_VALUE or no handle at all, as CreateMutexW does.
inline bool IsValidNativeFile(TNativeFile file) noexcept {
  return file != InvalidNativeFile() && file != nullptr;
}
void CloseNativeFile(TNativeFile file) noexcept;
#else
using TNativeFile = int;
constexpr TNativeFile InvalidNativeFile() noexcept {
  return -1;
}
constexpr bool IsValidNativeFile(TNativeFile file) noexcept {
  return file >= 0;
}
inline void CloseNativeFile(TNativeFile file) noexcept {
  close(file);
}
#endif

class TFileDescriptor {
public:
  explicit TFileDescriptor(TNativeFile fd = InvalidNativeFile()) noexcept : fd_(fd) {}
  ~TFileDescriptor() {
    if (Valid())
      CloseNativeFile(fd_);
  }
  TFileDescriptor(TFileDescriptor&& other) noexcept : fd_(other.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
    TFileDescriptor(std::move(other)).Swap(*this);
    return *this;
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  TNativeFile Get() const noexcept { return fd_; }
  bool Valid() const noexcept { return IsValidNativeFile(fd_); }
  TNativeFile Release() noexcept { return std::exchange(fd_, InvalidNativeFile()); }

private:
  void Swap(TFileDescriptor& other) noexcept { std::swap(fd_, other.fd_); }

  TNativeFile fd_;
};

} // namespace vorlune::platform
