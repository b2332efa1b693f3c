#include "archiver/container/string_hash.h"

#include <algorithm>
#include <bit>

namespace vorlune {

TVZStringHash::TVZStringHash(std::size_t bucketCount)
    : buckets_(std::max<std::size_t>(bucketCount, 1)) {}

void TVZStringHash::Add(const WideString& key, std::int32_t value) {
  Add(std::make_shared<const WideString>(key), value);
}

void TVZStringHash::Add(TSharedKey key, std::int32_t value) {
  TChain& chain = ChainOf(*key);
  chain.push_front({std::move(key), value});
}

std::int32_t TVZStringHash::Find(std::u16string_view key) const {
  for (const THashItem& item : ChainOf(key))
    if (*item.Key == key)
      return item.Value;
  return -1;
}

void TVZStringHash::Remove(std::u16string_view key) {
  TChain& chain = ChainOf(key);
  for (auto before = chain.before_begin(); std::next(before) != chain.end(); ++before) {
    if (*std::next(before)->Key == key) {
      chain.erase_after(before);
      return;
    }
  }
}

void TVZStringHash::Clear() {
  for (TChain& chain : buckets_)
    chain.clear();
}

std::uint32_t TVZStringHash::HashOf(std::u16string_view key) {
  std::uint32_t hash = 0;
  for (char16_t unit : key)
    hash = std::rotl(hash, 2) ^ unit;
  return hash;
}

TVZStringHash::TChain& TVZStringHash::ChainOf(std::u16string_view key) {
  return buckets_[HashOf(key) % buckets_.size()];
}

const TVZStringHash::TChain& TVZStringHash::ChainOf(std::u16string_view key) const {
  return buckets_[HashOf(key) % buckets_.size()];
}

} // namespace vorlune
