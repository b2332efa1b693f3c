// The one stream interface the archiver reads and writes through.
#pragma once

#include <cstdint>

namespace vorlune::platform {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to `count` bytes at the position; returns how many were read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes `count` bytes at the position; returns how many were written. Fewer than asked
  // means the medium is full; any other failure raises.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position and returns the new one.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size();
  // Truncates or extends; the position is kept unless it lies past the new end.
  virtual void SetSize(std::int64_t size) = 0;
  // Hands buffered data to the medium (to the disk for files).
  virtual void Flush() {}

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Read and Write that raise EStreamError unless all `count` bytes were transferred.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies `count` bytes (all from position 0 when count is 0) from `source`; returns count.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

protected:
  // Raises the failure of a write that stopped short: EStreamError, or where the stream
  // knows why the medium refused, its own error.
  [[noreturn]] virtual void ShortWriteFailed();
};

} // namespace vorlune::platform
