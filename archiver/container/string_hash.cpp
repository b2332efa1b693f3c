#include "archiver/container/string_hash.h"

#include "archiver/container/keyed_hash.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace vorlune {

TVZStringHash::TVZStringHash(std::size_t bucketCount)
    : buckets_(std::max<std::size_t>(bucketCount, 1)) {}

void TVZStringHash::Add(const WideString& key, std::int32_t value) {
  Add(std::make_shared<const WideString>(key), value);
}

void TVZStringHash::Add(TSharedKey key, std::int32_t value) {
  TChain& chain = ChainOf(*key);
  const auto equal = std::find_if(chain.begin(), chain.end(),
                                  [&](const THashItem& item) { return *item.Key == *key; });
  if (equal == chain.end()) {
    chain.push_front({std::move(key), value, nullptr});
    return;
  }
  if (!equal->Earlier)
    equal->Earlier = std::make_unique<std::vector<std::int32_t>>();
  equal->Earlier->push_back(equal->Value);
  equal->Value = value;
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
    THashItem& item = *std::next(before);
    if (*item.Key != key)
      continue;
    if (item.Earlier && !item.Earlier->empty()) {
      item.Value = item.Earlier->back();
      item.Earlier->pop_back();
    } else {
      chain.erase_after(before);
    }
    return;
  }
}

void TVZStringHash::Clear() {
  for (TChain& chain : buckets_)
    chain.clear();
}

std::size_t TVZStringHash::LongestChain() const {
  std::size_t longest = 0;
  for (const TChain& chain : buckets_)
    longest = std::max<std::size_t>(longest, std::distance(chain.begin(), chain.end()));
  return longest;
}

std::uint32_t TVZStringHash::HashOf(std::u16string_view key) {
  std::uint32_t hash = 0;
  for (char16_t unit : key)
    hash = std::rotl(hash, 2) ^ unit;
  return hash;
}

std::uint64_t TVZStringHash::BucketHashOf(std::u16string_view key) {
  return KeyedHash({reinterpret_cast<const std::uint8_t*>(key.data()), key.size() * 2});
}

TVZStringHash::TChain& TVZStringHash::ChainOf(std::u16string_view key) {
  return buckets_[BucketHashOf(key) % buckets_.size()];
}

const TVZStringHash::TChain& TVZStringHash::ChainOf(std::u16string_view key) const {
  return buckets_[BucketHashOf(key) % buckets_.size()];
}

} // namespace vorlune
