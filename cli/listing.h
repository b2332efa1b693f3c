// The entry listing of vzip l: one description per catalogue item, printed as aligned text
// lines with a total line, or as a JSON array for scripts.
#pragma once

#include "archiver/container/dir_array.h"
#include "archiver/container/dir_item.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace vorlune::cli {

struct TListingEntry {
  std::string Name; // UTF-8, '/' separators
  std::uint64_t Size = 0;
  std::uint64_t Packed = 0;
  double Ratio = 0;   // percent saved: 100 for an empty entry, never negative
  std::string Method; // "Stored", "Deflate", ... then the encryption when there is one
  bool Encrypted = false;
  std::string Modified;   // ISO 8601 local time, from the MS-DOS date and time
  std::string Attributes; // "DRHSA", a '.' for each bit that is clear
};

TListingEntry DescribeItem(const TDirItem& item);

// The entries to list, described one at a time as they are written: a large archive's
// listing is never held whole.
struct TListingSource {
  std::size_t Count = 0;
  std::function<TListingEntry(std::size_t)> EntryAt;
};
// Every item of the catalogue, in its order.
TListingSource CatalogueListing(const TVZDirArray& items);

// "Deflate", "Stored", "Deflate64", "Method N", followed by " ZipCrypto" or " AES-256" etc.
std::string MethodName(const TDirItem& item);
// The Windows bits of external attributes: directory, read-only, hidden, system, archive.
std::string AttributeText(std::uint32_t externalAttributes);
// "YYYY-MM-DDTHH:MM:SS" of an MS-DOS date and time.
std::string IsoDateTime(std::uint16_t dosDate, std::uint16_t dosTime);
// The same of a moment (seconds since 1970 UTC) in local time.
std::string IsoDateTime(std::int64_t unixTime);

// Aligned text, one line per entry, then a total line.
void WriteListing(std::ostream& out, const TListingSource& source);
// A JSON array of objects with name, size, packed, ratio, method, encrypted, modified and
// attributes; ends with a newline.
void WriteJson(std::ostream& out, const TListingSource& source);
// `name` for a terminal: control characters (C0, DEL and C1) as \xNN, so that a name cannot
// move the cursor or forge lines; everything else as UTF-8.
std::string VisibleName(const std::string& utf8);
// `utf8` as a JSON string literal: quotes, backslashes and control characters escaped,
// other characters kept as UTF-8.
std::string JsonString(const std::string& utf8);

} // namespace vorlune::cli
