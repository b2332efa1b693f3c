// One open file descriptor with one owner: closed when the owner goes, never twice.
#pragma once

#include <unistd.h>
#include <utility>

namespace vorlune::platform {

class TFileDescriptor {
public:
  explicit TFileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  ~TFileDescriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  TFileDescriptor(TFileDescriptor&& other) noexcept : fd_(other.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
    TFileDescriptor(std::move(other)).Swap(*this);
    return *this;
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const noexcept { return fd_; }
  bool Valid() const noexcept { return fd_ >= 0; }
  int Release() noexcept { return std::exchange(fd_, -1); }

private:
  void Swap(TFileDescriptor& other) noexcept { std::swap(fd_, other.fd_); }

  int fd_;
};

} // namespace vorlune::platform
