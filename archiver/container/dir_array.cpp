#include "archiver/container/dir_array.h"

#include "archiver/errors.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vorlune {

// Slots released by SetCount(0) while names were indexed read as empty names.
TVZDirArray::TVZDirArray()
    : nameIndex_([this](std::int32_t index) -> std::u16string_view {
        if (static_cast<std::size_t>(index) >= slots_.size())
          return {};
        return slots_[index].Name;
      }) {}

void TVZDirArray::SetCount(std::int32_t n) {
  if (n < 0)
    throw std::invalid_argument("negative catalogue item count");
  if (n > Capacity()) {
    Grow(n);
  } else if (n == 0) {
    slots_.clear();
    capacity_ = 0;
  }
  // Slots are made empty when first used.
  if (static_cast<std::size_t>(n) > slots_.size())
    slots_.grow(static_cast<std::size_t>(n));
  count_ = n;
}

// Capacity keeps the catalogue's growth steps (doubling, capped); the slots themselves never
// move, so a large catalogue grows without holding two copies of its items at once.
void TVZDirArray::Grow(std::int32_t n) {
  const std::int32_t step = std::min(growthStep_ * 2, MaxGrowthStep);
  const std::int64_t stepped = std::int64_t{Capacity()} + step;
  capacity_ = static_cast<std::int32_t>(std::max<std::int64_t>(stepped, n));
  growthStep_ = step;
}

void TVZDirArray::TSlots::grow(std::size_t n) {
  while (chunks_.size() * ChunkItems < n)
    chunks_.push_back(std::make_unique<TDirItem[]>(ChunkItems));
  // Slots beyond the size have never been used: they are empty items.
  size_ = std::max(size_, n);
}

TDirItem TVZDirArray::GetItem(std::int32_t index) const {
  CheckIndex(index, neGetItemIndex);
  return slots_[index];
}

TDirItem& TVZDirArray::ItemAt(std::int32_t index) {
  CheckIndex(index, neItemAtIndex);
  return slots_[index];
}

const TDirItem& TVZDirArray::ItemAt(std::int32_t index) const {
  CheckIndex(index, neItemAtIndex);
  return slots_[index];
}

void TVZDirArray::PutItem(std::int32_t index, const TDirItem& item) {
  CheckIndex(index, nePutItemIndex);
  if (index > nameIndex_.Count())
    throw EVZException(nePutItemName, nullptr);
  // Copied before anything changes, as `item` may be the slot itself.
  TDirItem copy = item;
  for (TExtraField& field : copy.ExtraFields)
    field = field.DeepCopy();
  const bool indexed = index < nameIndex_.Count();
  if (indexed)
    nameIndex_.Put(index, copy.Name);
  slots_[index] = std::move(copy);
  if (!indexed)
    nameIndex_.Add();
}

void TVZDirArray::DeleteItem(std::int32_t index) {
  CheckIndex(index, neDeleteItemIndex);
  if (index < nameIndex_.Count())
    nameIndex_.Delete(index);
  for (std::int32_t i = index; i + 1 < count_; ++i)
    slots_[i] = std::move(slots_[i + 1]);
  // The vacated slot lets go of everything it held, the source stream and blocks included.
  slots_[count_ - 1] = TDirItem{};
  SetCount(count_ - 1);
}

void TVZDirArray::RenameItem(std::int32_t index, const WideString& name) {
  CheckIndex(index, neItemAtIndex);
  // Only the last of equal names is renamed: the lookup must find the item itself.
  const std::int32_t named = nameIndex_.IndexOf(slots_[index].Name);
  const bool linedUp = named >= 0 ? named == index : nameIndex_.Count() == index;
  if (!linedUp)
    throw EVZException(neRenameItemName, nullptr);
  if (named >= 0) {
    nameIndex_.Put(index, name);
    slots_[index].Name = name;
  } else {
    slots_[index].Name = name;
    nameIndex_.Add();
  }
}

void TVZDirArray::NameNewItem(std::int32_t index, const WideString& name) {
  CheckIndex(index, neItemAtIndex);
  if (index != nameIndex_.Count())
    throw EVZException(neRenameItemName, nullptr);
  slots_[index].Name = name;
  nameIndex_.Add();
}

std::int32_t TVZDirArray::FindName(const WideString& name) const {
  return nameIndex_.IndexOf(name);
}

void TVZDirArray::ClearTags() {
  for (std::int32_t i = 0; i < count_; ++i)
    slots_[i].Tagged = false;
}

void TVZDirArray::Assign(const TVZDirArray& other) {
  if (&other == this)
    return;
  ClearItems();
  SetCount(other.Count());
  for (std::int32_t i = 0; i < other.Count(); ++i)
    PutItem(i, other.ItemAt(i));
}

void TVZDirArray::ClearItems() {
  for (std::int32_t i = 0; i < count_; ++i)
    slots_[i].ExtraFields.clear();
  count_ = 0;
  nameIndex_.Clear();
}

void TVZDirArray::CheckIndex(std::int32_t index, TVZNativeError nativeError) const {
  if (index < 0 || index >= count_)
    throw EVZException(nativeError, nullptr);
}

} // namespace vorlune
