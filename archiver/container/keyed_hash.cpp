#include "archiver/container/keyed_hash.h"

#include <bit>
#include <chrono>
#include <cstdint>
#include <exception>
#include <random>

namespace vorlune {

namespace {

struct TSipState {
  std::uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }

  template <int Rounds> void Absorb(std::uint64_t word) {
    v3 ^= word;
    for (int i = 0; i < Rounds; ++i)
      Round();
    v0 ^= word;
  }
};

// Eight bytes as a little-endian word, whatever the machine's order.
std::uint64_t LoadLittleEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i)
    word |= std::uint64_t{bytes[i]} << (8 * i);
  return word;
}

// A system without a random source still gets a key no archive can know in advance.
TSipKey DrawKey() {
  TSipKey key{};
  try {
    std::random_device device;
    for (std::uint64_t& half : key)
      half = std::uint64_t{device()} << 32 | device();
  } catch (const std::exception&) {
    key[0] = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    key[1] = reinterpret_cast<std::uintptr_t>(&key);
  }
  return key;
}

} // namespace

template <int CompressionRounds, int FinalRounds>
std::uint64_t SipHash(const TSipKey& key, std::span<const std::uint8_t> bytes) {
  TSipState state{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL,
                  key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8)
    state.Absorb<CompressionRounds>(LoadLittleEndian(bytes.data() + at, 8));
  const std::uint64_t last = LoadLittleEndian(bytes.data() + whole, bytes.size() - whole) |
                             std::uint64_t{bytes.size()} << 56;
  state.Absorb<CompressionRounds>(last);
  state.v2 ^= 0xFF;
  for (int i = 0; i < FinalRounds; ++i)
    state.Round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

template std::uint64_t SipHash<1, 3>(const TSipKey&, std::span<const std::uint8_t>);
template std::uint64_t SipHash<2, 4>(const TSipKey&, std::span<const std::uint8_t>);

const TSipKey& ProcessSipKey() {
  static const TSipKey key = DrawKey();
  return key;
}

std::uint64_t KeyedHash(std::span<const std::uint8_t> bytes) {
  return SipHash<1, 3>(ProcessSipKey(), bytes);
}

} // namespace vorlune
