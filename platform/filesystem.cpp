// The file system's services that both systems build the same way on their own calls.
#include "platform/filesystem.h"

#include "platform/filesystem_shared.h"

#include <random>

namespace vorlune::platform {

namespace {

// Wildcard match of code units already lower-cased: '*' takes any run, '?' one unit.
bool WildcardMatch(std::u16string_view name, std::u16string_view pattern) {
  std::size_t n = 0, p = 0;
  std::size_t starPattern = std::u16string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starPattern = p++;
      starName = n;
    } else if (starPattern != std::u16string_view::npos) {
      // Let the last '*' take one more unit and try again after it.
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*')
    ++p;
  return p == pattern.size();
}

// The bits that keep an entry out of a search that did not ask for them.
constexpr std::uint32_t SelectiveAttributes = faHidden | faSysFile | faVolumeID | faDirectory;

std::function<bool(const WideString&)>& RemovableDriveProbe() {
  static std::function<bool(const WideString&)> probe;
  return probe;
}

std::function<bool(const WideString&)>& FloppyDriveProbe() {
  static std::function<bool(const WideString&)> probe;
  return probe;
}

std::function<std::int64_t(const WideString&)>& DiskFreeProbe() {
  static std::function<std::int64_t(const WideString&)> probe;
  return probe;
}

} // namespace

bool IsDotOrDotDot(std::u16string_view name) {
  return name == u"." || name == u"..";
}

bool NameMatches(std::u16string_view name, const WideString& lowerPattern) {
  return lowerPattern == u"*.*" || WildcardMatch(WideLowerCase(name), lowerPattern);
}

bool IsWanted(std::uint32_t entryAttributes, std::uint32_t requested) {
  return (entryAttributes & SelectiveAttributes & ~requested) == 0;
}

std::uint32_t ModeWithAttributes(std::uint32_t mode, std::uint32_t attributes) {
  constexpr std::uint32_t Writable = 0222, OwnerWrites = 0200;
  mode &= 07777;
  return attributes & faReadOnly ? mode & ~Writable : mode | OwnerWrites;
}

WideString RandomSuffix() {
  static constexpr char16_t Letters[] =
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(Letters) - 2);
  WideString suffix;
  for (int i = 0; i < 6; ++i)
    suffix += Letters[pick(generator)];
  return suffix;
}

std::uint32_t ExternalAttributes(std::uint32_t attributes, std::uint32_t unixMode) {
  return (unixMode << 16) | UnixModeMarker | (attributes & 0xFFFF);
}

std::uint32_t FileAttributes(const WideString& path) {
  std::optional<TFileInfo> info = GetFileInfo(path);
  return info ? info->Attr : faInvalid;
}

bool FileExists(const WideString& path) {
  std::uint32_t attributes = FileAttributes(path);
  return attributes != faInvalid && !(attributes & faDirectory);
}

bool DirectoryExists(const WideString& path) {
  std::uint32_t attributes = FileAttributes(path);
  return attributes != faInvalid && (attributes & faDirectory);
}

TFileFinder::~TFileFinder() {
  FindClose();
}

bool TFileFinder::FindNext(TSearchRec& rec) {
  return dir_ && Advance(rec);
}

std::int64_t DiskFree(const WideString& path) {
  if (const auto& probe = DiskFreeProbe())
    return probe(path);
  return SystemDiskFree(path);
}

void SetDiskFreeProbe(std::function<std::int64_t(const WideString&)> probe) {
  DiskFreeProbe() = std::move(probe);
}

bool IsFloppyDrive(const WideString& path) {
  const auto& probe = FloppyDriveProbe();
  return probe ? probe(path) : SystemIsFloppyDrive(path);
}

bool IsRemovableDrive(const WideString& path) {
  if (IsFloppyDrive(path))
    return true;
  const auto& probe = RemovableDriveProbe();
  return probe ? probe(path) : SystemIsRemovableDrive(path);
}

void SetFloppyDriveProbe(std::function<bool(const WideString&)> probe) {
  FloppyDriveProbe() = std::move(probe);
}

void SetRemovableDriveProbe(std::function<bool(const WideString&)> probe) {
  RemovableDriveProbe() = std::move(probe);
}

} // namespace vorlune::platform
