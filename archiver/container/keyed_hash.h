// SipHash, the keyed hash of the in-memory indexes: names come from archives that anyone can
// make, so a fixed hash would let crafted names share one bucket.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vorlune {

using TSipKey = std::array<std::uint64_t, 2>;

// SipHash with `CompressionRounds` rounds per 8-byte word and `FinalRounds` at the end, under
// `key`, over `bytes`. SipHash-2-4 is the reference form; the indexes use 1-3.
template <int CompressionRounds, int FinalRounds>
std::uint64_t SipHash(const TSipKey& key, std::span<const std::uint8_t> bytes);

// The key of this process: random, drawn once, at the first use.
const TSipKey& ProcessSipKey();

// SipHash-1-3 of `bytes` under the process's key.
std::uint64_t KeyedHash(std::span<const std::uint8_t> bytes);

} // namespace vorlune
