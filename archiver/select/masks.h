// Wildcard masks, path resolution against a base directory, and the names under which disk
// files are stored. Paths use the platform's separator '/'; an absolute path (leading '/')
// plays the part that a path with a drive plays on Windows.
#pragma once

#include "archiver/types.h"

namespace vorlune {

// '*' matches any run of characters (none too, separators too), '?' exactly one; other
// characters match without regard to case. The mask "*.*" matches everything, also where it
// stands as the rest of a mask.
bool WildcardMatch(std::u16string_view text, std::u16string_view mask, bool ignoreCase = true);

// `name` made absolute against `dir` (or `defaultDir` when `dir` is empty; the current
// directory when both are empty), with "." and ".." folded. An absolute name comes back as it
// is. With an empty name: the directory itself with a trailing '/', or `dir` unchanged when
// it does not exist.
WideString ResolvePath(const WideString& dir, const WideString& name, const WideString& defaultDir);

struct TResolvedMask {
  WideString FullMask;
  bool PlainRelative = false; // no leading separator, no "./", no ".." component
};
// The mask made absolute against `dir` (itself resolved against `effectiveBaseDir`).
TResolvedMask ResolveMask(const WideString& mask, const WideString& dir,
                          const WideString& effectiveBaseDir);

// Whether the disk path matches an exclusion or no-compression mask. A mask with a
// directory part is matched against the full path, both directory parts with "." and ".."
// folded and separators single; a plain name mask ("*.tmp") against the name part only, and
// it matches a directory only when it ends with '*'.
bool MatchesDiskMask(const WideString& path, const WideString& mask, bool isDirectory,
                     const WideString& effectiveBaseDir);

// The stored name of the disk file `path` under `mode`, relative to `rootDir`: '/'
// separators, no leading separator except under spFullPathWithDrive, possibly empty.
WideString MakeStoredName(const WideString& path, const WideString& rootDir, TVZStorePathMode mode,
                          const WideString& baseDir);

} // namespace vorlune
