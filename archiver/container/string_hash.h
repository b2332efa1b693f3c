// A hash table from wide strings to positions, with chained buckets and repeatable keys.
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

  // From 0, for each UTF-16 unit: rotate the 32-bit value left by 2 bits, then XOR the unit.
  static std::uint32_t HashOf(std::u16string_view key);

private:
  struct THashItem {
    TSharedKey Key;
    std::int32_t Value;
  };
  using TChain = std::forward_list<THashItem>;

  TChain& ChainOf(std::u16string_view key);
  const TChain& ChainOf(std::u16string_view key) const;

  std::vector<TChain> buckets_;
};

} // namespace vorlune
