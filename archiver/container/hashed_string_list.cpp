#include "archiver/container/hashed_string_list.h"

#include <algorithm>
#include <stdexcept>

namespace vorlune {

void TVZHashedStringList::SetCaseSensitive(bool value) {
  caseSensitive_ = value;
  valueIndexValid_ = false;
  pairNameIndexValid_ = false;
}

const WideString& TVZHashedStringList::Strings(std::int32_t index) const {
  CheckIndex(index);
  return *strings_[index];
}

std::int32_t TVZHashedStringList::Add(const WideString& s) {
  const auto position = Count();
  strings_.push_back(std::make_shared<const WideString>(s));
  pairNameIndexValid_ = false;
  if (ValueIndexValid()) {
    valueIndex_->Add(KeyOf(strings_.back()), position);
    if (strings_.size() > MaxLoad * valueIndex_->BucketCount()) {
      valueIndex_.reset();
      valueIndexValid_ = false;
    }
  }
  return position;
}

void TVZHashedStringList::Put(std::int32_t index, const WideString& s) {
  CheckIndex(index);
  auto replacement = std::make_shared<const WideString>(s);
  if (ValueIndexValid())
    PutInValueIndex(index, LookupKey(*strings_[index]), KeyOf(replacement));
  strings_[index] = std::move(replacement);
  pairNameIndexValid_ = false;
}

// Lookups report the highest position among equal keys because that entry heads its chain.
// Patching the index in place keeps that true only when the replaced entry heads its chain
// and no equal key sits after `index`; otherwise the index is left to be rebuilt.
void TVZHashedStringList::PutInValueIndex(std::int32_t index, const WideString& oldKey,
                                          TSharedKey newKey) {
  if (oldKey == *newKey)
    return;
  if (valueIndex_->Find(oldKey) == index && valueIndex_->Find(*newKey) < index) {
    valueIndex_->Remove(oldKey);
    valueIndex_->Add(std::move(newKey), index);
  } else {
    valueIndexValid_ = false;
  }
}

void TVZHashedStringList::Delete(std::int32_t index) {
  CheckIndex(index);
  strings_.erase(strings_.begin() + index);
  valueIndexValid_ = false;
  pairNameIndexValid_ = false;
}

void TVZHashedStringList::Clear() {
  strings_.clear();
  if (valueIndex_) {
    valueIndex_->Clear();
    valueIndexValid_ = true;
  }
  if (pairNameIndex_) {
    pairNameIndex_->Clear();
    pairNameIndexValid_ = true;
  }
}

std::int32_t TVZHashedStringList::IndexOf(const WideString& s) const {
  RefreshValueIndex();
  return valueIndex_->Find(LookupKey(s));
}

std::int32_t TVZHashedStringList::IndexOfPairName(const WideString& name) const {
  RefreshPairNameIndex();
  return pairNameIndex_->Find(LookupKey(name));
}

TSharedKey TVZHashedStringList::KeyOf(const TSharedKey& s) const {
  if (caseSensitive_)
    return s;
  WideString lower = platform::WideLowerCase(*s);
  return lower == *s ? s : std::make_shared<const WideString>(std::move(lower));
}

WideString TVZHashedStringList::LookupKey(const WideString& s) const {
  return caseSensitive_ ? s : platform::WideLowerCase(s);
}

void TVZHashedStringList::CheckIndex(std::int32_t index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("string list index out of bounds");
}

// A stale index may have missed appends, so its size is checked as well as its content.
void TVZHashedStringList::RefreshValueIndex() const {
  if (!valueIndex_ || strings_.size() > MaxLoad * valueIndex_->BucketCount()) {
    valueIndex_ = std::make_unique<TVZStringHash>(std::max(strings_.size(), MinValueBuckets));
    valueIndexValid_ = false;
  }
  if (valueIndexValid_)
    return;
  valueIndex_->Clear();
  for (std::int32_t i = 0; i < Count(); ++i)
    valueIndex_->Add(KeyOf(strings_[i]), i);
  valueIndexValid_ = true;
}

// Filled from the last string to the first, so that the first of equal names heads its chain.
void TVZHashedStringList::RefreshPairNameIndex() const {
  if (pairNameIndexValid_)
    return;
  if (pairNameIndex_ && strings_.size() <= MaxLoad * pairNameIndex_->BucketCount())
    pairNameIndex_->Clear();
  else
    pairNameIndex_ = std::make_unique<TVZStringHash>(std::max(strings_.size(), PairNameBuckets));
  for (std::int32_t i = Count() - 1; i >= 0; --i) {
    const auto equals = strings_[i]->find(u'=');
    if (equals != WideString::npos)
      pairNameIndex_->Add(LookupKey(strings_[i]->substr(0, equals)), i);
  }
  pairNameIndexValid_ = true;
}

} // namespace vorlune
