// Where each entry's bytes lie in the archive. A local header and its data belong to one
// entry only: entries that share bytes are damage, and in a crafted file they let a few
// kilobytes stand for gigabytes (a zip bomb).
#pragma once

#include "archiver/container/dir_array.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vorlune {

struct TEntryExtent {
  std::int32_t Index; // the item in the catalogue
  std::uint32_t Disk;
  std::uint64_t Start; // the local header
  std::uint64_t End;   // behind the data, as far as is known
};

// The extents that the central directory gives: from each entry's local header at least
// over the header's fixed part and the compressed data (the name and extra fields, which
// only the local header tells, come on top). Sorted by disk and start, once: O(n log n).
std::vector<TEntryExtent> CatalogueExtents(const TVZDirArray& items);

// The positions in `sorted` of the first two extents that overlap: the one that reaches
// furthest so far, and the one that starts inside it. None when all lie apart.
std::optional<std::pair<std::size_t, std::size_t>>
FirstOverlap(const std::vector<TEntryExtent>& sorted);

// Sets Overlaps on the items whose extents overlap another's, clears it on the others, and
// returns how many are marked. With `laterOnly` only an entry that starts inside another is
// marked: in a catalogue rebuilt from local headers, a header found inside an entry's data
// is part of that data (a stored archive), and the entry around it stays readable.
std::int32_t MarkOverlappingEntries(TVZDirArray& items, bool laterOnly);

} // namespace vorlune
