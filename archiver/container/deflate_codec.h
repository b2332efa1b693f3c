// Whole-buffer deflate and inflate and the CRC-32 of entry data, through libdeflate where the
// build has it. Streams and the chunk chain of large entries stay with zlib, which can carry
// a dictionary from one chunk to the next; these calls serve data that is in memory at once.
#pragma once

#include "archiver/container/byte_io.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorlune {

// The standard ZIP CRC-32 of `data` continued from `crc` (0 to start), as zlib's crc32.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t count);

// `input` as one complete raw deflate stream at `level` (1 to 9; 8 and 9 are taken as 7,
// which packs as tight as zlib's 9); none when the build has no whole-buffer codec, and the
// caller deflates through zlib.
std::optional<Bytes> DeflateWhole(int level, std::span<const std::uint8_t> input);

// Inflates one raw deflate stream that must give exactly `output.size()` bytes. False when
// the build has no whole-buffer codec or the data does not give exactly that (damage, or a
// size that does not match): the caller then inflates through zlib, which says how far the
// data is good.
bool InflateWhole(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
// Whether the build has the whole-buffer codec that InflateWhole needs.
bool CanInflateWhole();

} // namespace vorlune
