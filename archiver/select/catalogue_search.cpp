#include "archiver/select/catalogue_search.h"

#include "archiver/container/dir_manager.h"
#include "archiver/select/masks.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

#include <algorithm>

namespace vorlune {

using namespace platform;

namespace {

// The longest item mask a search keeps; a longer one is cut to this length.
constexpr std::size_t MaxSearchMask = 259;

// The attribute bits that an item may carry only when the filter holds them too.
constexpr std::uint32_t FilteredAttributes = faHidden | faSysFile | faVolumeID | faDirectory;

// "" unless the last '.' or separator of the name is a dot; then from that dot to the end.
// A colon means nothing special in names on Linux.
std::u16string_view Extension(std::u16string_view name) {
  std::size_t last = name.find_last_of(u"./");
  if (last == std::u16string_view::npos || name[last] != u'.')
    return {};
  return name.substr(last);
}

// The mask as it is matched: its first "*.*" reads "*", and a final dot goes.
WideString EffectiveMask(const WideString& mask) {
  WideString effective = mask;
  if (std::size_t anyName = effective.find(u"*.*"); anyName != WideString::npos)
    effective = effective.substr(0, anyName) + u'*' + effective.substr(anyName + 3);
  if (mask.ends_with(u'.'))
    effective.pop_back();
  return effective;
}

// The item mask in stored form. On Linux the leading '/' of an absolute mask is its drive
// part: without it, a full-path mask matches the names stored under spFullPath. Stored names
// and masks share the separator '/', so no separators need converting.
WideString StoredFormMask(const WideString& mask, TVZStorePathMode storePath) {
  WideString stored = mask;
  if (storePath != spFullPathWithDrive)
    stored.erase(0, stored.find_first_not_of(PathDelim));
  if (stored.size() > MaxSearchMask)
    stored.resize(MaxSearchMask);
  return stored;
}

// With Recurse off, only items of the mask's own directory qualify; a directory entry
// belongs to its parent.
bool InMaskDirectory(const WideString& name, const WideString& searchMask) {
  return SameTextWide(ExtractFilePath(name), ExtractFilePath(searchMask));
}

// Whether the item's stored name, or its name part, matches the item mask and the whole
// name escapes the exclusion mask.
bool NameQualifies(const WideString& name, const TInternalSearchRec& search) {
  bool matches = MatchesItemName(name, search.SearchMask) ||
                 MatchesItemName(ExtractFileName(name), search.SearchMask);
  return matches && !MatchesItemName(name, search.ExcludeMask);
}

// An item carrying a filtered bit that the filter lacks is passed over. A directory that a
// Unix tool marked by its mode alone counts as carrying the directory bit.
bool AttributesQualify(const TDirItem& item, std::uint32_t filter) {
  std::uint32_t attributes = item.Header.ExternalAttributes;
  if (item.IsDirectory())
    attributes |= faDirectory;
  return (attributes & FilteredAttributes & ~filter) == 0;
}

// Percent saved: 100 for an empty item, 0 for one that grew.
double Ratio(std::int64_t packed, std::int64_t unpacked) {
  if (unpacked <= 0)
    return 100;
  return std::max(0.0, (1 - static_cast<double>(packed) / static_cast<double>(unpacked)) * 100);
}

void Describe(const TDirItem& item, const WideString& name, TVZArchiveItem& found) {
  found.ItemName = ExtractFileName(name);
  found.ItemPath = ExtractFilePath(name);
  found.PackedSize = static_cast<std::int64_t>(item.CompressedSize());
  found.UnpackedSize = static_cast<std::int64_t>(item.UncompressedSize());
  found.Ratio = Ratio(found.PackedSize, found.UnpackedSize);
  found.IsEncrypted = item.IsEncrypted();
  found.DosDate = item.Header.Date;
  found.DosTime = item.Header.Time;
  found.Crc = item.Header.Crc32;
  found.Attributes = item.Header.ExternalAttributes;
  found.ItemComment = item.Comment;
}

// Takes the first qualifying item from catalogue index `from` on into `found`; leaves
// `found` as it was when none qualifies.
bool Scan(const TArchiveContext& archiver, std::int64_t from, TVZArchiveItem& found) {
  // A closed archive has no catalogue, so nothing to find.
  if (!archiver.DirManager())
    return false;
  const TVZDirArray& items = archiver.DirManager()->Items;
  const TInternalSearchRec& search = found.SearchState;
  for (auto i = static_cast<std::int32_t>(std::clamp<std::int64_t>(from, 0, items.Count()));
       i < items.Count(); ++i) {
    const TDirItem& item = items.ItemAt(i);
    WideString name = ExcludeTrailingPathDelimiter(item.Name);
    if (!archiver.Options().Recurse && !InMaskDirectory(name, search.SearchMask))
      continue;
    if (!NameQualifies(name, search) || !AttributesQualify(item, search.AttrFilter))
      continue;
    found.SearchState.ItemIndex = i;
    Describe(item, name, found);
    return true;
  }
  return false;
}

} // namespace

bool MatchesItemName(const WideString& storedName, const WideString& mask) {
  if (mask.empty())
    return false;
  // A final dot marks a name without an extension rather than being part of the name, so
  // "notes." is compared as "notes".
  std::u16string_view name = storedName;
  if (name.ends_with(u'.'))
    name.remove_suffix(1);
  if (!WildcardMatch(name, EffectiveMask(mask), true))
    return false;
  if (!mask.ends_with(u'.'))
    return true;
  std::u16string_view extension = Extension(storedName);
  return extension.empty() || extension == u".";
}

bool FindFirstItem(const TArchiveContext& archiver, const WideString& mask, TVZArchiveItem& item,
                   std::uint32_t attributes, const WideString& exclusionMask) {
  TInternalSearchRec& search = item.SearchState;
  search.SearchMask = StoredFormMask(mask, archiver.Options().StorePath);
  search.ExcludeMask = exclusionMask;
  search.AttrFilter = attributes;
  search.ItemIndex = 0;
  return Scan(archiver, 0, item);
}

bool FindNextItem(const TArchiveContext& archiver, TVZArchiveItem& item) {
  return Scan(archiver, std::int64_t{item.SearchState.ItemIndex} + 1, item);
}

} // namespace vorlune
