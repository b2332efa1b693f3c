#include "archiver/container/entry_extents.h"

#include <algorithm>
#include <limits>

namespace vorlune {

namespace {

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool Before(const TEntryExtent& a, const TEntryExtent& b) {
  return a.Disk != b.Disk ? a.Disk < b.Disk : a.Start < b.Start;
}

} // namespace

std::vector<TEntryExtent> CatalogueExtents(const TVZDirArray& items) {
  std::vector<TEntryExtent> extents;
  extents.reserve(static_cast<std::size_t>(items.Count()));
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const TDirItem& item = items.ItemAt(i);
    const std::uint64_t start = item.LocalHeaderOffset();
    extents.push_back(
        {i, item.DiskStart(), start,
         SaturatingAdd(start, SaturatingAdd(LocalHeaderSize, item.CompressedSize()))});
  }
  std::sort(extents.begin(), extents.end(), Before);
  return extents;
}

std::optional<std::pair<std::size_t, std::size_t>>
FirstOverlap(const std::vector<TEntryExtent>& sorted) {
  std::size_t furthest = 0;
  for (std::size_t j = 1; j < sorted.size(); ++j) {
    if (sorted[j].Disk != sorted[furthest].Disk) {
      furthest = j;
      continue;
    }
    if (sorted[j].Start < sorted[furthest].End)
      return std::pair{furthest, j};
    if (sorted[j].End > sorted[furthest].End)
      furthest = j;
  }
  return std::nullopt;
}

std::int32_t MarkOverlappingEntries(TVZDirArray& items, bool laterOnly) {
  for (std::int32_t i = 0; i < items.Count(); ++i)
    items.ItemAt(i).Overlaps = false;
  const std::vector<TEntryExtent> sorted = CatalogueExtents(items);
  std::int32_t marked = 0;
  auto mark = [&](const TEntryExtent& extent) {
    TDirItem& item = items.ItemAt(extent.Index);
    marked += item.Overlaps ? 0 : 1;
    item.Overlaps = true;
  };
  std::uint64_t furthestEnd = 0;
  for (std::size_t j = 0; j < sorted.size(); ++j) {
    const bool sameDisk = j > 0 && sorted[j].Disk == sorted[j - 1].Disk;
    if (!sameDisk)
      furthestEnd = 0;
    // Starting inside an earlier entry; the entry just before it, when it reaches into this
    // one, is an overlapping entry too (any earlier one that does reaches over that one).
    if (sameDisk && sorted[j].Start < furthestEnd) {
      mark(sorted[j]);
      if (!laterOnly && sorted[j].Start < sorted[j - 1].End)
        mark(sorted[j - 1]);
    }
    furthestEnd = std::max(furthestEnd, sorted[j].End);
  }
  return marked;
}

} // namespace vorlune
