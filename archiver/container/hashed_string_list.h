// A list of wide strings with hash indexes for fast lookup, built on first use and kept in
// step with appends.
#pragma once

#include "archiver/container/string_hash.h"
#include "archiver/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorlune {

class TVZHashedStringList {
public:
  // Buckets of a new value index: at least this many, else one per string.
  static constexpr std::size_t MinValueBuckets = 1000;
  // Appends beyond this many strings per bucket drop the value index.
  static constexpr std::size_t MaxLoad = 5;
  static constexpr std::size_t PairNameBuckets = 256;

  // Case-insensitive lookups compare lower-cased strings; the strings keep their case.
  bool CaseSensitive() const { return caseSensitive_; }
  // Marks both indexes stale.
  void SetCaseSensitive(bool value);

  std::int32_t Count() const { return static_cast<std::int32_t>(strings_.size()); }
  // The string at `index`; raises std::out_of_range outside 0 to Count - 1.
  const WideString& Strings(std::int32_t index) const;

  // Appends `s` and returns its position. A valid value index takes the new string; when the
  // list then holds more than MaxLoad strings per bucket, the index is dropped and the next
  // lookup rebuilds it larger.
  std::int32_t Add(const WideString& s);
  // Replaces the string at `index`, keeping the value index in step.
  // Raises std::out_of_range outside 0 to Count - 1, before any change.
  void Put(std::int32_t index, const WideString& s);
  // Removes the string at `index`; later strings move down and both indexes go stale.
  // Raises std::out_of_range outside 0 to Count - 1, before any change.
  void Delete(std::int32_t index);
  // Empties the list and the indexes that exist, which stay valid.
  void Clear();

  // The position of `s`, the highest among equal strings; -1 when absent. Creates the value
  // index (max(Count, MinValueBuckets) buckets) when there is none or when it has fewer than
  // one bucket per MaxLoad strings, and refills it when stale.
  std::int32_t IndexOf(const WideString& s) const;
  // The position of the first string of the form name=value whose name part is `name`;
  // -1 when none. Refills the pair-name index when stale, made anew with max(Count,
  // PairNameBuckets) buckets when it has fewer than one per MaxLoad strings.
  std::int32_t IndexOfPairName(const WideString& name) const;

  bool ValueIndexValid() const { return valueIndex_ && valueIndexValid_; }
  // Bucket count of the value index; 0 when there is none.
  std::size_t ValueIndexBuckets() const { return valueIndex_ ? valueIndex_->BucketCount() : 0; }
  // The most distinct strings in one bucket of the value index; 0 when there is none.
  std::size_t ValueIndexLongestChain() const {
    return valueIndex_ ? valueIndex_->LongestChain() : 0;
  }
  bool PairNameIndexValid() const { return pairNameIndex_ && pairNameIndexValid_; }

private:
  // The form of a string that the indexes hold; the string itself when it is in that form.
  TSharedKey KeyOf(const TSharedKey& s) const;
  WideString LookupKey(const WideString& s) const;
  void CheckIndex(std::int32_t index) const;
  void RefreshValueIndex() const;
  void RefreshPairNameIndex() const;
  void PutInValueIndex(std::int32_t index, const WideString& oldKey, TSharedKey newKey);

  std::vector<TSharedKey> strings_;
  bool caseSensitive_ = false;
  // Lookups build the indexes lazily, so they are state of a cache, not of the list.
  mutable std::unique_ptr<TVZStringHash> valueIndex_;
  mutable bool valueIndexValid_ = false;
  mutable std::unique_ptr<TVZStringHash> pairNameIndex_;
  mutable bool pairNameIndexValid_ = false;
};

} // namespace vorlune
