#include "archiver/container/deflate_codec.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <stdexcept>
#include <zlib.h>

#ifdef VORLUNE_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace vorlune {

#ifdef VORLUNE_HAVE_LIBDEFLATE

namespace {

struct TCompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct TDecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Allocating a compressor costs more than deflating a small file: each thread keeps one per
// level it has used.
libdeflate_compressor& CompressorFor(int level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, TCompressorFree>, 10> cache;
  auto& slot = cache.at(static_cast<std::size_t>(level));
  if (!slot)
    slot.reset(libdeflate_alloc_compressor(level));
  if (!slot)
    throw std::bad_alloc();
  return *slot;
}

libdeflate_decompressor& Decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, TDecompressorFree> cached(
      libdeflate_alloc_decompressor());
  if (!cached)
    throw std::bad_alloc();
  return *cached;
}

} // namespace

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  return libdeflate_crc32(crc, data, count);
}

std::optional<Bytes> DeflateWhole(int level, std::span<const std::uint8_t> input) {
  // libdeflate's level 7 packs as tight as zlib's 9 in a fifth of its time; its higher levels
  // cost half as much again and more for a few bytes in ten thousand.
  libdeflate_compressor& compressor = CompressorFor(std::min(level, 7));
  Bytes out(libdeflate_deflate_compress_bound(&compressor, input.size()));
  const std::size_t made =
      libdeflate_deflate_compress(&compressor, input.data(), input.size(), out.data(), out.size());
  if (made == 0)
    throw std::length_error("deflate output exceeds its bound");
  out.resize(made);
  // The piece may wait in memory behind others: it keeps only what it holds.
  out.shrink_to_fit();
  return out;
}

bool InflateWhole(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  std::size_t made = 0;
  return libdeflate_deflate_decompress_ex(&Decompressor(), input.data(), input.size(),
                                          output.data(), output.size(), nullptr,
                                          &made) == LIBDEFLATE_SUCCESS &&
         made == output.size();
}

bool CanInflateWhole() {
  return true;
}

#else

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  // zlib takes at most 4 GiB - 1 per call.
  constexpr std::size_t Step = 1u << 30;
  for (std::size_t at = 0; at < count; at += Step)
    crc = static_cast<std::uint32_t>(
        crc32(crc, data + at, static_cast<uInt>(std::min(Step, count - at))));
  return crc;
}

std::optional<Bytes> DeflateWhole(int, std::span<const std::uint8_t>) {
  return std::nullopt;
}

bool InflateWhole(std::span<const std::uint8_t>, std::span<std::uint8_t>) {
  return false;
}

bool CanInflateWhole() {
  return false;
}

#endif

} // namespace vorlune
