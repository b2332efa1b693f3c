// The catalogue's index of names by position, without copies of the names: it keeps a hash
// and two links per indexed position and reads the names from their owner when it compares
// them, without regard to letter case.
//
// Keys are spread over the buckets by a keyed hash drawn at random per process, so names
// chosen to collide cannot pile up in one bucket; equal names form one group behind one
// node, so a repeated name does not lengthen a chain either.
#pragma once

#include "archiver/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vorlune {

class TVZNameIndex {
public:
  // Buckets of a new table: at least this many, else one per name.
  static constexpr std::size_t MinBuckets = 1000;
  // Appends beyond this many names per bucket drop the table.
  static constexpr std::size_t MaxLoad = 5;

  // The name at a position, read from the owner whenever the index needs it: the owner
  // keeps it unchanged while it is indexed, other than through Put.
  using TNameOf = std::function<std::u16string_view(std::int32_t)>;
  explicit TVZNameIndex(TNameOf nameOf) : nameOf_(std::move(nameOf)) {}
  TVZNameIndex(const TVZNameIndex&) = delete;
  TVZNameIndex& operator=(const TVZNameIndex&) = delete;

  // Positions 0 to Count - 1 are indexed.
  std::int32_t Count() const { return static_cast<std::int32_t>(hashes_.size()); }
  // The lower-cased name at `index`, the form that lookups compare.
  // Raises std::out_of_range outside 0 to Count - 1.
  WideString Strings(std::int32_t index) const;

  // Indexes position Count, whose name the owner already holds; returns it. A valid table
  // takes it; when the table then holds more than MaxLoad names per bucket it is dropped and
  // the next lookup builds it larger.
  std::int32_t Add();
  // The owner is about to give position `index` the name `name`: the index follows. Call it
  // while the owner still holds the old name. Raises std::out_of_range outside 0 to
  // Count - 1, before any change.
  void Put(std::int32_t index, std::u16string_view name);
  // Position `index` goes; later ones move one down (the owner moves its names alike). The
  // table goes stale. Raises std::out_of_range outside 0 to Count - 1, before any change.
  void Delete(std::int32_t index);
  // Indexes nothing; a table that exists stays valid.
  void Clear();

  // The position of `name` in any letter case, the highest among equal names; -1 when none.
  // Builds the table (max(Count, MinBuckets) buckets) when there is none or when it has
  // fewer than one bucket per MaxLoad names, and refills it when stale.
  std::int32_t IndexOf(std::u16string_view name) const;

  bool ValueIndexValid() const { return !heads_.empty() && valid_; }
  // Bucket count of the table; 0 when there is none.
  std::size_t ValueIndexBuckets() const { return heads_.size(); }
  // The most distinct names in one bucket of the table; 0 when there is none.
  std::size_t ValueIndexLongestChain() const;

private:
  static constexpr std::int32_t None = -1;

  static std::uint32_t HashOf(std::u16string_view name);
  static bool SameName(std::u16string_view a, std::u16string_view b);
  void CheckIndex(std::int32_t index) const;
  std::int32_t& HeadOf(std::uint32_t hash) const;
  // The group of names equal to `name` (hash `hash`): the link that points at its head.
  std::int32_t* FindGroup(std::uint32_t hash, std::u16string_view name) const;
  void Enter(std::int32_t index) const;
  void Refresh() const;

  TNameOf nameOf_;
  // Per position: the hash of its lower-cased name, the next group in its bucket (for a
  // group's head) and the next lower position of its group.
  std::vector<std::uint32_t> hashes_;
  mutable std::vector<std::int32_t> nextGroup_;
  mutable std::vector<std::int32_t> nextEqual_;
  // Lookups build the table lazily, so it is state of a cache, not of the index.
  mutable std::vector<std::int32_t> heads_;
  mutable bool valid_ = false;
};

} // namespace vorlune
