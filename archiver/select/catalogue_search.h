// Finding the catalogue items that match a mask, an attribute filter and an exclusion mask.
#pragma once

#include "archiver/container/archive_context.h"

#include <cstdint>
#include <string>

namespace vorlune {

// The state of one search; FindNextItem goes on after ItemIndex.
struct TInternalSearchRec {
  std::int32_t ItemIndex = 0;
  WideString SearchMask; // the item mask in stored form, at most 259 characters
  std::uint32_t AttrFilter = 0;
  WideString ExcludeMask;
};

// One item found, described for the caller.
struct TVZArchiveItem {
  WideString ItemName; // name part of the stored name
  WideString ItemPath; // directory part with native separators and a trailing one; empty at the top
  std::int64_t PackedSize = 0;
  std::int64_t UnpackedSize = 0;
  double Ratio = 0; // percent saved; 100 for an empty item, never negative
  bool IsEncrypted = false;
  std::uint16_t DosDate = 0;
  std::uint16_t DosTime = 0;
  std::uint32_t Crc = 0;
  std::uint32_t Attributes = 0;
  std::string ItemComment;
  TInternalSearchRec SearchState;
};

// Whether a stored name matches an item mask: "*.*" stands for "*", and a mask ending in "."
// takes only names without an extension. An empty mask matches nothing.
bool MatchesItemName(const WideString& storedName, const WideString& mask);

// Starts a search of the open archive's catalogue; true when an item was found and `item`
// filled. Reads the archiver's Options().Recurse and Options().StorePath.
bool FindFirstItem(const TArchiveContext& archiver, const WideString& mask, TVZArchiveItem& item,
                   std::uint32_t attributes, const WideString& exclusionMask);
// Goes on with the search that `item` holds; the catalogue must not change in between.
// False when no further item matches; `item` is then left as it was.
bool FindNextItem(const TArchiveContext& archiver, TVZArchiveItem& item);

} // namespace vorlune
