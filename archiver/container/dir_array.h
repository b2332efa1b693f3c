// The catalogue: the items of the open archive in central directory order, with an index of
// their names.
//
// Invariant kept by the operations below: NameIndex indexes items 0 to Count - 1 by the Name
// each holds (the index keeps no copy; change an indexed Name only through the operations
// below). Names are found without regard to letter case; an item's Name keeps its case. Errors are
// EVZExceptions without a component, raised before any change: 1 to 4 "Index out of bounds", 58 and
// 59 "Hashed list of file names is invalid".
#pragma once

#include "archiver/container/dir_item.h"
#include "archiver/container/name_index.h"
#include "archiver/errors.h"
#include "archiver/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorlune {

class TVZDirArray {
public:
  static constexpr std::int32_t InitialGrowthStep = 500;
  static constexpr std::int32_t MaxGrowthStep = 10000;

  TVZDirArray();
  // A copy must choose between shared and own extra field blocks: use GetItem or Assign.
  TVZDirArray(const TVZDirArray&) = delete;
  TVZDirArray& operator=(const TVZDirArray&) = delete;

  std::int32_t Count() const { return count_; }
  // Slots counted as allocated by the growth steps; the first Count are items in use.
  std::int32_t Capacity() const { return capacity_; }
  std::int32_t GrowthStep() const { return growthStep_; }

  // Makes `n` items in use. Beyond the capacity, the growth step doubles (up to
  // MaxGrowthStep) and the capacity becomes Capacity + GrowthStep, or `n` when that is
  // larger; new slots are empty items. 0 releases every slot (the growth step stays). Any
  // other count frees nothing: slots beyond it keep their content until reused. NameIndex
  // is not touched. Raises std::invalid_argument for a negative `n`.
  void SetCount(std::int32_t n);

  // A copy of the item whose extra field blocks are shared with the catalogue's.
  // Error 2 outside 0 to Count - 1.
  TDirItem GetItem(std::int32_t index) const;
  // The item in place. Error 3 outside 0 to Count - 1.
  TDirItem& ItemAt(std::int32_t index);
  const TDirItem& ItemAt(std::int32_t index) const;
  // Stores a copy of `item` with extra field blocks of its own and enters its name at `index`
  // in NameIndex (appending it when `index` is the index's count).
  // Error 1 outside 0 to Count - 1; error 58 when NameIndex holds fewer than `index` names.
  void PutItem(std::int32_t index, const TDirItem& item);
  // Removes the item and its name; later items move one down. An owned source stream is
  // released. Error 4 outside 0 to Count - 1.
  void DeleteItem(std::int32_t index);
  // Sets the item's Name (case kept) and NameIndex with it. When the item is not indexed the
  // new name is appended, which enters a freshly made item.
  // Error 3 outside 0 to Count - 1; error 59 when the current name is indexed at another
  // position, or when it is not indexed and appending would not land at `index`.
  void RenameItem(std::int32_t index, const WideString& name);
  // Sets the Name of a freshly made item, the next one that NameIndex lacks, and indexes it,
  // by position: names read from an archive may repeat or be empty, like the names of the
  // items not yet read. Error 3 outside 0 to Count - 1, error 59 at any
  // other position.
  void NameNewItem(std::int32_t index, const WideString& name);

  // The index of the item named `name` in any letter case, the last among equal names;
  // -1 when none.
  std::int32_t FindName(const WideString& name) const;
  // Clears Tagged on every item in use.
  void ClearTags();

  // Makes this catalogue a copy of `other` whose items have extra field blocks of their own.
  void Assign(const TVZDirArray& other);
  // Releases the extra field blocks of the items in use, sets Count to 0 and empties
  // NameIndex. The slots stay allocated.
  void ClearItems();

  const TVZNameIndex& NameIndex() const { return nameIndex_; }

private:
  // Slots in chunks that never move, so a large catalogue grows without holding two copies
  // of its items at once; a chunk holds many items, where a deque's blocks hold two of this
  // size and waste the rest.
  class TSlots {
  public:
    std::size_t size() const { return size_; }
    TDirItem& operator[](std::size_t i) { return chunks_[i / ChunkItems][i % ChunkItems]; }
    const TDirItem& operator[](std::size_t i) const {
      return chunks_[i / ChunkItems][i % ChunkItems];
    }
    // Grows to `n` slots; new ones are empty items.
    void grow(std::size_t n);
    void clear() {
      chunks_.clear();
      chunks_.shrink_to_fit();
      size_ = 0;
    }

  private:
    static constexpr std::size_t ChunkItems = 64;
    std::vector<std::unique_ptr<TDirItem[]>> chunks_;
    std::size_t size_ = 0;
  };

  void CheckIndex(std::int32_t index, TVZNativeError nativeError) const;
  void Grow(std::int32_t n);

  TSlots slots_; // the slots used so far
  std::int32_t capacity_ = 0;
  TVZNameIndex nameIndex_;
  std::int32_t growthStep_ = InitialGrowthStep;
  std::int32_t count_ = 0;
};

} // namespace vorlune
