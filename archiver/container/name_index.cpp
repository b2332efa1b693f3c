#include "archiver/container/name_index.h"

#include "archiver/container/keyed_hash.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace vorlune {

WideString TVZNameIndex::Strings(std::int32_t index) const {
  CheckIndex(index);
  return platform::WideLowerCase(nameOf_(index));
}

std::int32_t TVZNameIndex::Add() {
  const std::int32_t position = Count();
  hashes_.push_back(HashOf(nameOf_(position)));
  nextGroup_.push_back(None);
  nextEqual_.push_back(None);
  if (ValueIndexValid()) {
    Enter(position);
    if (hashes_.size() > MaxLoad * heads_.size()) {
      heads_ = {};
      valid_ = false;
    }
  }
  return position;
}

// Lookups report the highest position among equal names, the head of their group. Patching
// the table in place keeps that true only when `index` heads its group and no equal name sits
// above it; otherwise the table is left to be rebuilt.
void TVZNameIndex::Put(std::int32_t index, std::u16string_view name) {
  CheckIndex(index);
  const std::u16string_view oldName = nameOf_(index);
  if (SameName(oldName, name))
    return;
  const std::uint32_t hash = HashOf(name);
  const std::int32_t* newGroup = ValueIndexValid() ? FindGroup(hash, name) : nullptr;
  std::int32_t* oldGroup = ValueIndexValid() ? FindGroup(hashes_[index], oldName) : nullptr;
  if (!oldGroup || *oldGroup != index || (newGroup && *newGroup > index)) {
    hashes_[index] = hash;
    valid_ = false;
    return;
  }
  const std::int32_t newHead = newGroup ? *newGroup : None;
  const std::int32_t successor = nextEqual_[index];
  if (successor != None)
    nextGroup_[successor] = nextGroup_[index];
  *oldGroup = successor != None ? successor : nextGroup_[index];
  hashes_[index] = hash;
  if (newHead == None) {
    nextEqual_[index] = None;
    nextGroup_[index] = std::exchange(HeadOf(hash), index);
    return;
  }
  // Found again: the link that led to the group may have been the one just removed.
  std::int32_t* link = FindGroup(hash, name);
  nextEqual_[index] = newHead;
  nextGroup_[index] = nextGroup_[newHead];
  *link = index;
}

void TVZNameIndex::Delete(std::int32_t index) {
  CheckIndex(index);
  hashes_.erase(hashes_.begin() + index);
  nextGroup_.erase(nextGroup_.begin() + index);
  nextEqual_.erase(nextEqual_.begin() + index);
  valid_ = false;
}

void TVZNameIndex::Clear() {
  hashes_.clear();
  nextGroup_.clear();
  nextEqual_.clear();
  if (!heads_.empty()) {
    std::fill(heads_.begin(), heads_.end(), None);
    valid_ = true;
  }
}

std::int32_t TVZNameIndex::IndexOf(std::u16string_view name) const {
  Refresh();
  const std::int32_t* group = FindGroup(HashOf(name), name);
  return group ? *group : None;
}

std::size_t TVZNameIndex::ValueIndexLongestChain() const {
  std::size_t longest = 0;
  for (std::int32_t head : heads_) {
    std::size_t length = 0;
    for (std::int32_t p = head; p != None; p = nextGroup_[p])
      ++length;
    longest = std::max(longest, length);
  }
  return longest;
}

// SipHash-1-3 of the lower-cased UTF-16 units under the process's random key.
std::uint32_t TVZNameIndex::HashOf(std::u16string_view name) {
  std::array<char16_t, 256> shortName;
  WideString longName;
  char16_t* lower = shortName.data();
  if (name.size() > shortName.size()) {
    longName.resize(name.size());
    lower = longName.data();
  }
  for (std::size_t i = 0; i < name.size(); ++i)
    lower[i] = platform::LowerChar(name[i]);
  return static_cast<std::uint32_t>(
      KeyedHash({reinterpret_cast<const std::uint8_t*>(lower), name.size() * 2}));
}

bool TVZNameIndex::SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return x == y || platform::LowerChar(x) == platform::LowerChar(y);
         });
}

void TVZNameIndex::CheckIndex(std::int32_t index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("name index position out of bounds");
}

std::int32_t& TVZNameIndex::HeadOf(std::uint32_t hash) const {
  return heads_[hash % heads_.size()];
}

std::int32_t* TVZNameIndex::FindGroup(std::uint32_t hash, std::u16string_view name) const {
  for (std::int32_t* link = &HeadOf(hash); *link != None; link = &nextGroup_[*link])
    if (hashes_[*link] == hash && SameName(nameOf_(*link), name))
      return link;
  return nullptr;
}

// Positions enter in rising order, so the one entered heads its group.
void TVZNameIndex::Enter(std::int32_t index) const {
  const std::uint32_t hash = hashes_[index];
  if (std::int32_t* group = FindGroup(hash, nameOf_(index))) {
    nextEqual_[index] = *group;
    nextGroup_[index] = nextGroup_[*group];
    *group = index;
    return;
  }
  nextEqual_[index] = None;
  nextGroup_[index] = std::exchange(HeadOf(hash), index);
}

// A stale table may have missed appends, so its size is checked as well as its content.
void TVZNameIndex::Refresh() const {
  if (heads_.empty() || hashes_.size() > MaxLoad * heads_.size()) {
    heads_.assign(std::max(hashes_.size(), MinBuckets), None);
    valid_ = false;
  }
  if (valid_)
    return;
  std::fill(heads_.begin(), heads_.end(), None);
  for (std::int32_t i = 0; i < Count(); ++i)
    Enter(i);
  valid_ = true;
}

} // namespace vorlune
