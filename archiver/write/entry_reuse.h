// Entries of an earlier archive taken into a new one as they are: an unchanged file's
// local header, data and central record are copied, never compressed again.
#pragma once

#include "archiver/container/dir_array.h"
#include "archiver/container/dir_item.h"
#include "platform/stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace vorlune {

// An archive open for reading whose entries may be copied. Items queued for reuse share it,
// so it stays open until the last of them is written or dropped.
class TReuseOrigin {
public:
  virtual ~TReuseOrigin() = default;
  virtual platform::TStream& Stream() = 0;
  virtual const TVZDirArray& Items() const = 0;
};

// What the new entry would be made with, beside what its item tells.
struct TReuseSettings {
  bool Encrypted = false;
  TVZCryptoAlgorithm Cipher = caPkzipClassic;
  // The password was shown to open an entry of the earlier archive.
  bool PasswordProven = false;
};

// Whether `previous` holds exactly what compressing `queued` (a file found on disk, not yet
// written) would give: the same stored name, size, modification time to the second (the
// earlier entry must carry the exact time), attributes and mode, comment, a method the
// settings would give for the same data, and the same encryption. Directories, links and
// entries that share bytes with others are never taken.
bool MayReuse(const TDirItem& previous, const TDirItem& queued, const TReuseSettings& settings);

// The earlier archive's entries by stored name, exact letter case.
class TReuseIndex {
public:
  explicit TReuseIndex(const TVZDirArray& items);
  std::optional<std::int32_t> Find(const WideString& name) const;

private:
  std::unordered_map<WideString, std::int32_t> byName_;
};

} // namespace vorlune
