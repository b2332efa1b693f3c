#include "archiver/select/masks.h"

#include "platform/filesystem.h"
#include "platform/paths.h"

#include <algorithm>
#include <vector>

namespace vorlune {

using namespace platform;

namespace {

constexpr std::u16string_view AnyName = u"*.*";

WideString BaseDirectory(const WideString& dir, const WideString& defaultDir) {
  if (!dir.empty())
    return dir;
  return !defaultDir.empty() ? defaultDir : GetCurrentDir();
}

bool SameChar(char16_t a, char16_t b, bool ignoreCase) {
  return a == b || (ignoreCase && UpperChar(a) == UpperChar(b));
}

// Whether the path steps up through a ".." component.
bool ClimbsUp(std::u16string_view path) {
  return path == u".." || path.find(u"../") != std::u16string_view::npos || path.ends_with(u"/..");
}

// The non-empty components of a path.
std::vector<std::u16string_view> Steps(std::u16string_view path) {
  std::vector<std::u16string_view> steps;
  while (!path.empty()) {
    std::size_t end = std::min(path.find(PathDelim), path.size());
    if (end > 0)
      steps.push_back(path.substr(0, end));
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return steps;
}

// A name mask ("*.tmp", "tmp*") is tried on the name part alone. It reaches a directory only
// through a trailing '*', so that "temp" spares the directory temp.
bool MatchesName(const WideString& path, const WideString& mask, bool isDirectory) {
  if (!isDirectory)
    return WildcardMatch(ExtractFileName(path), mask);
  return mask.ends_with(u'*') &&
         WildcardMatch(ExtractFileName(ExcludeTrailingPathDelimiter(path)), mask);
}

// The directory part of an absolute path with "." and ".." folded and separators single:
// "/data//sub/", "/data/./sub/" and "/data/x/../sub/" name one directory.
WideString FoldedDirectory(const WideString& path) {
  WideString dir = ExtractFilePath(path);
  return IsAbsolutePath(dir) ? ExpandFileName(dir) : dir;
}

// A mask with a directory part matches within that directory; a name part of "*.*" takes in
// everything in the directory and below it, names without a dot included. The directories
// compare folded: a folder reaches the search, and an exclusion the user, in any such form.
bool MatchesFullMask(const WideString& path, const WideString& fullMask) {
  const WideString pathDir = FoldedDirectory(path);
  const WideString maskDir = FoldedDirectory(fullMask);
  const WideString maskName = ExtractFileName(fullMask);
  if (maskName == AnyName)
    return WideLowerCase(pathDir).starts_with(WideLowerCase(maskDir));
  return WideLowerCase(pathDir) == WideLowerCase(maskDir) &&
         WildcardMatch(pathDir + ExtractFileName(path), maskDir + maskName);
}

// A directory path loses its trailing separator, then the name its final dot, which Windows
// does not keep in file names either.
WideString WithoutTrailingDot(WideString full) {
  if (full.ends_with(PathDelim))
    full.pop_back();
  if (full.ends_with(u'.'))
    full.pop_back();
  return full;
}

// `full` relative to the directory `root`, directory components compared without regard to
// case, with one "../" for each component of root that full leaves.
WideString RelativePath(const WideString& full, const WideString& root) {
  // A relative and an absolute path share no root, as paths on two drives share none.
  if (IsAbsolutePath(full) != IsAbsolutePath(root))
    return full;
  WideString fullDir = ExtractFilePath(full);
  std::vector<std::u16string_view> from = Steps(root), to = Steps(fullDir);
  std::size_t common = 0;
  while (common < from.size() && common < to.size() && SameTextWide(from[common], to[common]))
    ++common;
  WideString result;
  for (std::size_t i = common; i < from.size(); ++i)
    result += u"../";
  for (std::size_t i = common; i < to.size(); ++i) {
    result += to[i];
    result += PathDelim;
  }
  return result + ExtractFileName(full);
}

WideString NameUnderMode(const WideString& full, const WideString& root, TVZStorePathMode mode) {
  switch (mode) {
  case spNoPath:
    return ExtractFileName(full);
  case spRelativePath: {
    WideString relative = RelativePath(full, root);
    return ClimbsUp(relative) ? full : relative;
  }
  case spFullPath:
  case spFullPathWithDrive:
    break;
  }
  return full;
}

} // namespace

// Read as a recursion, the matcher walks text and mask together and, at a '*', calls itself
// for the rest of the mask at every remaining text position; only the start of such a call
// lets a rest of "*.*" match everything. The same recursion is evaluated here bottom-up, one
// mask position at a time from the end, in time proportional to the text's length times the
// mask's, where the recursion can take exponential time on masks with many '*'.
bool WildcardMatch(std::u16string_view text, std::u16string_view mask, bool ignoreCase) {
  if (mask == AnyName)
    return true;
  // A plain start of the mask (a folder's path, mostly) matches at the start of the text
  // only; the table below then covers the rest alone.
  std::size_t plain = 0;
  while (plain < mask.size() && mask[plain] != u'*' && mask[plain] != u'?') {
    if (plain == text.size() || !SameChar(text[plain], mask[plain], ignoreCase))
      return false;
    ++plain;
  }
  text.remove_prefix(plain);
  mask.remove_prefix(plain);
  const std::size_t n = text.size();
  // For the rest of the mask from the current position, indexed by text position: walk[i]
  // tells whether a walk succeeds from there; anyCall[i] whether a call for that rest
  // succeeds from some position in [i, n). The last text position (n) is the used-up text.
  std::vector<char> walk(n + 1, false), anyCall(n + 1, false);
  walk[n] = true;
  for (std::size_t j = mask.size(); j-- > 0;) {
    std::u16string_view rest = mask.substr(j);
    const bool restIsStar = rest == u"*";
    const bool restMatchesAll = rest == AnyName;
    // Ascending, walk[i + 1] still holds the value for the rest after this position.
    for (std::size_t i = 0; i <= n; ++i) {
      if (restIsStar)
        walk[i] = true;
      else if (i == n)
        walk[i] = false;
      else if (mask[j] == u'*')
        walk[i] = anyCall[i];
      else
        walk[i] = (mask[j] == u'?' || SameChar(text[i], mask[j], ignoreCase)) && walk[i + 1];
    }
    anyCall[n] = false;
    for (std::size_t i = n; i-- > 0;)
      anyCall[i] = restMatchesAll || walk[i] || anyCall[i + 1];
  }
  return walk[0];
}

WideString ResolvePath(const WideString& dir, const WideString& name,
                       const WideString& defaultDir) {
  // A leading '/' stands where a drive or a server share would: nothing to resolve against.
  if (IsAbsolutePath(name))
    return name;
  WideString base = IncludeTrailingPathDelimiter(BaseDirectory(dir, defaultDir));
  if (!name.empty())
    return ExpandFileName(base + name);
  WideString expanded = ExpandFileName(base);
  // A directory written as it expands is the answer whether it exists or not: no need to ask
  // the file system for every file found in it.
  if (dir.empty() || expanded == dir || DirectoryExists(base))
    return expanded;
  return dir;
}

TResolvedMask ResolveMask(const WideString& mask, const WideString& dir,
                          const WideString& effectiveBaseDir) {
  if (mask.empty())
    return {};
  if (mask == u"/")
    return {ResolvePath(dir, {}, effectiveBaseDir), false};
  // An absolute mask is complete, as a mask with a drive is.
  if (IsAbsolutePath(mask))
    return {mask, false};
  WideString base = IncludeTrailingPathDelimiter(ResolvePath(dir, {}, effectiveBaseDir));
  if (mask.starts_with(u"./"))
    return {base + mask.substr(2), false};
  if (ClimbsUp(mask))
    return {mask, false};
  return {base + mask, true};
}

bool MatchesDiskMask(const WideString& path, const WideString& mask, bool isDirectory,
                     const WideString& effectiveBaseDir) {
  if (mask == AnyName)
    return true;
  WideString candidate = path;
  WideString pattern = mask;
  if (isDirectory) {
    candidate =
        IncludeTrailingPathDelimiter(path.empty() ? ResolvePath({}, {}, effectiveBaseDir) : path);
    if (!pattern.empty() && !pattern.ends_with(u'*'))
      pattern += PathDelim;
  }
  TResolvedMask resolved = ResolveMask(pattern, effectiveBaseDir, effectiveBaseDir);
  if (resolved.PlainRelative && mask.find(PathDelim) == WideString::npos)
    return MatchesName(candidate, mask, isDirectory);
  // A relative mask with a directory part ("sub/*.tmp") is anchored at the effective base
  // directory and then matches as the same mask written in full would.
  return MatchesFullMask(candidate, resolved.FullMask);
}

WideString MakeStoredName(const WideString& path, const WideString& rootDir, TVZStorePathMode mode,
                          const WideString& baseDir) {
  WideString root = ResolvePath(rootDir, {}, baseDir);
  WideString full = WithoutTrailingDot(ResolvePath(root, path, baseDir));
  // The root (a drive) stays whole under spFullPathWithDrive. Elsewhere it goes, with the
  // whole run of separators after it, since "//x" is just the root on POSIX systems.
  WideString name = NameUnderMode(full, root, mode);
  if (mode != spFullPathWithDrive) {
    name.erase(0, platform::RootLength(name));
    name.erase(0, name.find_first_not_of(PathDelim));
  }
  return name;
}

} // namespace vorlune
