// A hash table from wide strings to positions, with chained buckets and repeatable keys.
//
// Keys are spread over the buckets by a keyed hash whose key is drawn at random per process,
// so names chosen to collide cannot pile up in one bucket; equal keys share one node, so a
// repeated name does not lengthen a chain either.
#pragma once

#include "archiver/types.h"

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <string_view>
#include <vector>

namespace vorlune {

// A key that a hash and the list it indexes hold together: a large catalogue would otherwise
// keep every name twice.
using TSharedKey = std::shared_ptr<const WideString>;

class TVZStringHash {
public:
  // A table of `bucketCount` empty buckets; a count of 0 is taken as 1.
  explicit TVZStringHash(std::size_t bucketCount);

  // Adds (key, value) in front of the key's bucket, even when the key is already there.
  void Add(const WideString& key, std::int32_t value);
  void Add(TSharedKey key, std::int32_t value);
  // The value of the exact key (case counts); among equal keys the one added last wins.
  // -1 when the key is absent.
  std::int32_t Find(std::u16string_view key) const;
  // Removes the entry that Find would report; does nothing when the key is absent.
  void Remove(std::u16string_view key);
  // Removes every entry; the bucket count stays.
  void Clear();

  std::size_t BucketCount() const { return buckets_.size(); }
  // The most distinct keys that any one bucket holds.
  std::size_t LongestChain() const;

  // From 0, for each UTF-16 unit: rotate the 32-bit value left by 2 bits, then XOR the unit.
  // The catalogue's published name hash; the buckets do not use it, as crafted names defeat
  // it (any 16 units written twice give 0).
  static std::uint32_t HashOf(std::u16string_view key);
  // The hash that chooses a key's bucket: SipHash-1-3 of its UTF-16 units under the process's
  // random key.
  static std::uint64_t BucketHashOf(std::u16string_view key);

private:
  struct THashItem {
    TSharedKey Key;
    std::int32_t Value;                                 // the latest added
    std::unique_ptr<std::vector<std::int32_t>> Earlier; // those it hides, oldest first
  };
  using TChain = std::forward_list<THashItem>;

  TChain& ChainOf(std::u16string_view key);
  const TChain& ChainOf(std::u16string_view key) const;

  std::vector<TChain> buckets_;
};

} // namespace vorlune
