// A stream that takes the bytes of a tested entry and keeps none.
#pragma once

#include "platform/stream.h"

#include <cstdint>

namespace vorlune {

class TDiscardStream : public platform::TStream {
public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    size_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return size_; }
  void SetSize(std::int64_t size) override { size_ = size; }

private:
  std::int64_t size_ = 0;
};

} // namespace vorlune
