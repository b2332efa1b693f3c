// Little-endian reading and writing of record fields. A reader never reads past the bytes
// it was given: a short read raises EVZException 35, the "invalid archive" error.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace vorlune {

using Bytes = std::vector<std::uint8_t>;

class TByteReader {
public:
  explicit TByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t Remaining() const { return bytes_.size() - pos_; }
  std::size_t Position() const { return pos_; }
  bool AtEnd() const { return pos_ == bytes_.size(); }

  std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Take(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Take(4)); }
  std::uint64_t U64() { return Take(8); }
  std::span<const std::uint8_t> Span(std::size_t count);
  // An unsigned value of T's width.
  template <class T> T Get() { return static_cast<T>(Take(sizeof(T))); }
  void Skip(std::size_t count) { Span(count); }

private:
  std::uint64_t Take(std::size_t width);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

class TByteWriter {
public:
  explicit TByteWriter(Bytes& out) : out_(out) {}

  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) { Put(v, 2); }
  void U32(std::uint32_t v) { Put(v, 4); }
  void U64(std::uint64_t v) { Put(v, 8); }
  // An unsigned value in its own width.
  template <class T> void Put(T v) { Put(static_cast<std::uint64_t>(v), sizeof(T)); }
  void Append(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void Append(const std::string& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

private:
  void Put(std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
      out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  Bytes& out_;
};

// A 16- or 32-bit little-endian value at `offset` of a buffer the caller has sized.
inline std::uint32_t LoadLE32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t LoadLE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

} // namespace vorlune
