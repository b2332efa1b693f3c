// A stream held in memory.
#pragma once

#include "platform/stream.h"

#include <cstdint>
#include <vector>

namespace vorlune::platform {

class TMemoryStream : public TStream {
public:
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;

  const std::vector<std::uint8_t>& Bytes() const { return data_; }

private:
  std::vector<std::uint8_t> data_;
  std::int64_t position_ = 0;
};

} // namespace vorlune::platform
