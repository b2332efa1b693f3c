#include "platform/filesystem.h"

#include "platform/directory_handle.h"
#include "platform/exceptions.h"
#include "platform/file_descriptor.h"
#include "platform/file_stream.h"
#include "platform/filesystem_shared.h"
#include "platform/paths.h"
#include "platform/windows/win32.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <winioctl.h>

namespace vorlune::platform {

namespace {

// Unix modes made up for what Windows describes by attributes.
constexpr std::uint32_t DirectoryMode = 0040755;
constexpr std::uint32_t RegularFileMode = 0100644;
constexpr std::uint32_t LinkMode = 0120777;
constexpr std::uint32_t WriteBits = 0222;
constexpr std::uint32_t OwnerWriteBit = 0200;

// 100-nanosecond steps of a FILETIME, and how many lie between 1601 and 1970.
constexpr std::int64_t FileTimeTicksPerSecond = 10000000;
constexpr std::int64_t UnixEpochInFileTime = 116444736000000000;

// The attributes SetFileAttributesW takes.
constexpr DWORD SettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring Native(const WideString& path) {
  return win32::NativePath(path);
}

// A path the system gave, with the engine's separators.
WideString FromNative(const wchar_t* path) {
  return ReplaceChar(win32::FromWide(path), u'\\', u'/');
}

// One search handle of FindFirstFileExW, closed once.
class TFindHandle {
public:
  explicit TFindHandle(HANDLE handle) noexcept : handle_(handle) {}
  ~TFindHandle() {
    if (Valid())
      ::FindClose(handle_);
  }
  TFindHandle(const TFindHandle&) = delete;
  TFindHandle& operator=(const TFindHandle&) = delete;

  HANDLE Get() const noexcept { return handle_; }
  bool Valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

private:
  HANDLE handle_;
};

HANDLE FindFirst(const WideString& path, WIN32_FIND_DATAW& entry) {
  return FindFirstFileExW(Native(path).c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                          nullptr, FIND_FIRST_EX_LARGE_FETCH);
}

// A listing of a directory in progress. "." and ".." are reported before the system's
// entries, so the first entry the system gives waits until they are.
struct TSearch {
  explicit TSearch(const WideString& directory) : handle(FindFirst(directory + u"*", entry)) {}

  bool NextEntry() {
    return std::exchange(entryWaiting, false) || FindNextFileW(handle.Get(), &entry);
  }

  WIN32_FIND_DATAW entry{};
  TFindHandle handle;
  bool entryWaiting = true;
};

// A handle on the file or directory `path`; a link is followed unless `flags` say otherwise.
TFileDescriptor OpenExisting(const WideString& path, DWORD access, DWORD flags = 0) {
  return TFileDescriptor(CreateFileW(Native(path).c_str(), access, ShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

std::int64_t UnixTimeOf(const FILETIME& time) {
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  const std::int64_t sinceEpoch = ticks - UnixEpochInFileTime;
  // Whole seconds rounded down, as a Unix time stamp counts them before 1970 too.
  return sinceEpoch / FileTimeTicksPerSecond - (sinceEpoch % FileTimeTicksPerSecond < 0 ? 1 : 0);
}

FILETIME FileTimeOf(std::int64_t unixTime) {
  const auto ticks =
      static_cast<std::uint64_t>(unixTime * FileTimeTicksPerSecond + UnixEpochInFileTime);
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

std::uint32_t ModeOf(DWORD attributes) {
  const std::uint32_t mode =
      attributes & FILE_ATTRIBUTE_DIRECTORY ? DirectoryMode : RegularFileMode;
  return attributes & FILE_ATTRIBUTE_READONLY ? mode & ~WriteBits : mode;
}

// WIN32_FILE_ATTRIBUTE_DATA, BY_HANDLE_FILE_INFORMATION and WIN32_FIND_DATAW name these fields
// alike. Only the header's attribute bits are kept: an entry without them is a plain file to the
// archiver, and FILE_ATTRIBUTE_NORMAL or the bits above would hide that.
template <class TData> TFileInfo InfoOf(const TData& data) {
  TFileInfo info;
  info.Attr = data.dwFileAttributes & faAnyFile;
  info.Mode = ModeOf(data.dwFileAttributes);
  info.Size = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY
                  ? 0
                  : static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) |
                                              data.nFileSizeLow);
  info.LastWriteTime = UnixTimeOf(data.ftLastWriteTime);
  return info;
}

bool IsLinkEntry(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

bool GetAttributeData(const WideString& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return GetFileAttributesExW(Native(path).c_str(), GetFileExInfoStandard, &data);
}

bool IsReparsePoint(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  return data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
}

// Whether `path` is a symbolic link: only a listing tells the kind of a reparse point.
bool IsSymbolicLink(const WideString& path) {
  WIN32_FIND_DATAW entry;
  const TFindHandle search(FindFirst(ExcludeTrailingPathDelimiter(path), entry));
  return search.Valid() && IsLinkEntry(entry);
}

// What the reparse point `path` leads to, as the system follows it.
std::optional<TFileInfo> TargetInfo(const WideString& path) {
  const TFileDescriptor file = OpenExisting(path, FILE_READ_ATTRIBUTES);
  BY_HANDLE_FILE_INFORMATION target;
  if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &target))
    return std::nullopt;
  return InfoOf(target);
}

// An entry of a listing; a link is described by its target, or by itself when it leads nowhere.
TSearchRec RecordOf(const WideString& directory, const WIN32_FIND_DATAW& entry) {
  TSearchRec rec;
  rec.Name = win32::FromWide(entry.cFileName);
  rec.IsLink = IsLinkEntry(entry);
  TFileInfo info = InfoOf(entry);
  if (rec.IsLink) {
    info.Mode = LinkMode;
    info = TargetInfo(directory + rec.Name).value_or(info);
  }
  rec.Attr = info.Attr;
  rec.Mode = info.Mode;
  rec.Size = info.Size;
  rec.LastWriteTime = info.LastWriteTime;
  return rec;
}

std::optional<TSearchRec> DotRecord(const WideString& directory, const WideString& name) {
  const std::optional<TFileInfo> info = GetFileInfo(directory + name);
  if (!info)
    return std::nullopt;
  TSearchRec rec;
  rec.Name = name;
  rec.Attr = info->Attr;
  rec.Mode = info->Mode;
  rec.Size = info->Size;
  rec.LastWriteTime = info->LastWriteTime;
  return rec;
}

// A path with the system's separators, for the system's path arithmetic.
std::wstring WithBackslashes(const WideString& path) {
  const WideString converted = ReplaceChar(path, u'/', u'\\');
  return std::wstring(converted.begin(), converted.end());
}

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(length < size ? length : 0);
  return full;
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
  while (!path.empty() && path.back() == L'\\')
    path.pop_back();
  return path;
}

// A root, of a drive or a share, is its own parent and has no "." or "..".
bool IsRoot(const WideString& directory) {
  const std::wstring full =
      WithoutTrailingBackslash(FullPathOf(WithBackslashes(directory.empty() ? u"." : directory)));
  return !full.empty() && full == WithoutTrailingBackslash(FullPathOf(full + L"\\.."));
}

// The root of the volume that holds `path`, as the system names it ("C:\"); empty when that
// cannot be told.
std::wstring VolumeRootOf(const WideString& path) {
  std::wstring root(MAX_PATH + 1, L'\0');
  if (!GetVolumePathNameW(Native(path.empty() ? u"." : path).c_str(), root.data(),
                          static_cast<DWORD>(root.size())))
    return std::wstring();
  root.resize(std::wcslen(root.c_str()));
  return root;
}

bool IsRemovableRoot(const std::wstring& root) {
  return !root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_REMOVABLE;
}

// "A:" for the root "A:\" or "\\?\A:\"; empty for a root without a drive letter.
std::wstring DriveOf(std::wstring_view root) {
  if (root.starts_with(L"\\\\?\\"))
    root.remove_prefix(4);
  return root.size() >= 2 && root[1] == L':' ? std::wstring(root.substr(0, 2)) : std::wstring();
}

// Floppy drives take the first two letters; the system's device name tells the others.
bool IsFloppyDevice(const std::wstring& drive) {
  if (drive.empty())
    return false;
  const wchar_t letter = static_cast<wchar_t>(std::towupper(drive.front()));
  if (letter == L'A' || letter == L'B')
    return true;
  wchar_t device[MAX_PATH];
  return QueryDosDeviceW(drive.c_str(), device, MAX_PATH) &&
         std::wstring_view(device).starts_with(L"\\Device\\Floppy");
}

bool NameTaken(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Replaces the attribute bits of `mask` on `path` with those of `bits`.
bool ReplaceAttributes(const WideString& path, DWORD mask, DWORD bits) {
  const std::wstring native = Native(path);
  const DWORD current = GetFileAttributesW(native.c_str());
  if (current == INVALID_FILE_ATTRIBUTES)
    return false;
  const DWORD wanted = ((current & ~mask) | (bits & mask)) & SettableAttributes;
  return SetFileAttributesW(native.c_str(), wanted ? wanted : FILE_ATTRIBUTE_NORMAL);
}

// Runs `change` (a deletion or a replacement of `path`) and, when the read-only attribute of
// `path` refuses it, again without the attribute, which comes back if it still fails: on
// other systems a file's permissions guard its content, not its name.
bool IgnoringReadOnly(const WideString& path, const std::function<bool()>& change) {
  if (change())
    return true;
  DWORD error = GetLastError();
  const std::wstring native = Native(path);
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      SetFileAttributesW(native.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (change())
      return true;
    error = GetLastError();
    SetFileAttributesW(native.c_str(), attributes);
  }
  SetLastError(error);
  return false;
}

bool MoveReplacing(const WideString& source, const WideString& target) {
  return IgnoringReadOnly(target, [&] {
    return MoveFileExW(Native(source).c_str(), Native(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  });
}

// Makes the data written to `path` durable. A file that another handle keeps from writers
// cannot be opened to flush it; no one writes it then, and its writer flushed it when it had
// to (the archiver's FlushBuffers).
void FlushFileData(const WideString& path) {
  const TFileDescriptor file(CreateFileW(Native(path).c_str(), GENERIC_WRITE, ShareAll, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    if (GetLastError() == ERROR_SHARING_VIOLATION)
      return;
    throw win32::Failure("Cannot open", WideToUtf8(path));
  }
  if (!FlushFileBuffers(file.Get()))
    throw win32::Failure("Cannot flush", WideToUtf8(path));
}

// The symbolic link part of the system's reparse data (REPARSE_DATA_BUFFER); offsets and
// lengths of the names are in bytes from `PathBuffer`.
struct TSymbolicLinkReparseData {
  ULONG ReparseTag;
  USHORT ReparseDataLength;
  USHORT Reserved;
  USHORT SubstituteNameOffset;
  USHORT SubstituteNameLength;
  USHORT PrintNameOffset;
  USHORT PrintNameLength;
  ULONG Flags;
};

// The name at `offset` of `length` bytes in the path buffer that follows the link's data;
// nothing when it lies outside the `size` bytes the system gave.
std::optional<WideString> ReparseName(const std::vector<std::uint32_t>& buffer, DWORD size,
                                      USHORT offset, USHORT length) {
  const std::size_t start = sizeof(TSymbolicLinkReparseData) + offset;
  if (start + length > size)
    return std::nullopt;
  WideString name(length / sizeof(char16_t), u'\0');
  std::memcpy(name.data(), reinterpret_cast<const char*>(buffer.data()) + start, length);
  return name;
}

// The link's target as its maker gave it; the substitute name, in the system's own form
// ("\??\C:\..."), only when the link has no printable one.
std::optional<WideString> LinkTargetOf(const std::vector<std::uint32_t>& buffer, DWORD size) {
  TSymbolicLinkReparseData link;
  if (size < sizeof link)
    return std::nullopt;
  std::memcpy(&link, buffer.data(), sizeof link);
  if (link.ReparseTag != IO_REPARSE_TAG_SYMLINK)
    return std::nullopt;
  std::optional<WideString> name =
      ReparseName(buffer, size, link.PrintNameOffset, link.PrintNameLength);
  if (name && !name->empty())
    return name;
  name = ReparseName(buffer, size, link.SubstituteNameOffset, link.SubstituteNameLength);
  if (name && name->starts_with(u"\\??\\"))
    name->erase(0, 4);
  return name;
}

// Creates the symbolic link `link` to `target`; a target that is a directory needs a
// directory link.
bool CreateLink(const WideString& link, const WideString& target) {
  const WideString resolved = IsAbsolutePath(target) || (target.size() > 1 && target[1] == u':')
                                  ? target
                                  : ExtractFilePath(link) + target;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (DirectoryExists(resolved))
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return CreateSymbolicLinkW(Native(link).c_str(), win32::Wide(ReplaceChar(target, u'/', u'\\')),
                             flags);
}

// Removes a link, to a file or to a directory, that could not take its place.
void RemoveLink(const WideString& link) {
  if (!DeleteFileW(Native(link).c_str()))
    RemoveDirectoryW(Native(link).c_str());
}

} // namespace

TFileDescriptor CreateUniqueFile(const WideString& stem, std::uint32_t mode, WideString& path) {
  constexpr int Attempts = 100;
  // Shared as a stream that denies others (see native_file.cpp): its holder may rename it.
  const DWORD attributes = mode & OwnerWriteBit ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < Attempts && NameTaken(error); ++attempt) {
    path = stem + RandomSuffix();
    TFileDescriptor file(CreateFileW(Native(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes, nullptr));
    if (file.Valid())
      return file;
    error = GetLastError();
  }
  throw win32::Failure("Cannot create file", WideToUtf8(stem), error);
}

std::optional<TFileInfo> GetFileInfo(const WideString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetAttributeData(path, data))
    return std::nullopt;
  if (!IsReparsePoint(data))
    return InfoOf(data);
  if (std::optional<TFileInfo> target = TargetInfo(path))
    return target;
  // A link that leads nowhere describes nothing; another reparse point that cannot be
  // followed is taken for what it is.
  if (IsSymbolicLink(path))
    return std::nullopt;
  return InfoOf(data);
}

std::optional<TFileInfo> GetLinkInfo(const WideString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetAttributeData(path, data))
    return std::nullopt;
  TFileInfo info = InfoOf(data);
  if (IsReparsePoint(data) && IsSymbolicLink(path))
    info.Mode = LinkMode;
  return info;
}

std::optional<std::string> ReadLinkTarget(const WideString& path) {
  const TFileDescriptor link =
      OpenExisting(path, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!link.Valid())
    return std::nullopt;
  std::vector<std::uint32_t> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE / sizeof(std::uint32_t));
  DWORD size = 0;
  if (!DeviceIoControl(link.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       MAXIMUM_REPARSE_DATA_BUFFER_SIZE, &size, nullptr))
    return std::nullopt;
  const std::optional<WideString> target = LinkTargetOf(buffer, size);
  if (!target)
    return std::nullopt;
  return WideToUtf8(ReplaceChar(*target, u'\\', u'/'));
}

void ReplaceWithLink(const std::string& target, const WideString& path) {
  // Made under a name of its own beside the path, then moved over it: whatever stood there is
  // replaced, never followed.
  constexpr int Attempts = 100;
  const WideString stem = ExtractFilePath(path) + u".vz";
  const WideString wideTarget = Utf8ToWide(target);
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    const WideString temporary = stem + RandomSuffix();
    if (!CreateLink(temporary, wideTarget)) {
      if (NameTaken(GetLastError()))
        continue;
      throw win32::Failure("Cannot create link", WideToUtf8(path));
    }
    if (!MoveReplacing(temporary, path)) {
      const DWORD error = GetLastError();
      RemoveLink(temporary);
      throw win32::Failure("Cannot create link", WideToUtf8(path), error);
    }
    return;
  }
  throw win32::Failure("Cannot create link", WideToUtf8(path), ERROR_FILE_EXISTS);
}

bool TFileFinder::FindFirst(const WideString& mask, std::uint32_t attributes, TSearchRec& rec) {
  FindClose();
  directory_ = ExtractFilePath(mask);
  pattern_ = WideLowerCase(ExtractFileName(mask));
  attributes_ = attributes;
  auto search = std::make_unique<TSearch>(directory_);
  if (!search->handle.Valid())
    return false;
  dir_ = search.release();
  dots_ = IsRoot(directory_) ? 0 : 2;
  return Advance(rec);
}

void TFileFinder::FindClose() {
  delete static_cast<TSearch*>(dir_);
  dir_ = nullptr;
  dots_ = 0;
}

// Moves to the next entry that matches and is wanted; closes the handle at the end.
bool TFileFinder::Advance(TSearchRec& rec) {
  TSearch& search = *static_cast<TSearch*>(dir_);
  while (true) {
    std::optional<TSearchRec> found;
    if (dots_ > 0) {
      const WideString name = dots_ == 2 ? u"." : u"..";
      --dots_;
      if (NameMatches(name, pattern_))
        found = DotRecord(directory_, name);
    } else if (search.NextEntry()) {
      const std::u16string_view name = reinterpret_cast<const char16_t*>(search.entry.cFileName);
      if (!IsDotOrDotDot(name) && NameMatches(name, pattern_))
        found = RecordOf(directory_, search.entry);
    } else {
      FindClose();
      return false;
    }
    if (found && IsWanted(found->Attr, attributes_)) {
      rec = std::move(*found);
      return true;
    }
  }
}

WideString GetCurrentDir() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, buffer.data());
  return length > 0 && length < size ? FromNative(buffer.c_str()) : WideString();
}

bool SetCurrentDir(const WideString& path) {
  return SetCurrentDirectoryW(Native(path).c_str());
}

bool CreateDir(const WideString& path) {
  return CreateDirectoryW(Native(path).c_str(), nullptr);
}

bool ForceDirectories(const WideString& path) {
  if (path.empty())
    return false;
  if (DirectoryExists(path))
    return true;
  // Parents that already exist, or that another process creates meanwhile, are fine.
  for (std::size_t delimiter = path.find(u'/', 1); delimiter != WideString::npos;
       delimiter = path.find(u'/', delimiter + 1))
    CreateDir(path.substr(0, delimiter));
  CreateDir(path);
  return DirectoryExists(path);
}

void MakeDirectories(const WideString& path) {
  if (ForceDirectories(path))
    return;
  // The reason is the one of the first level that is no directory now.
  for (std::size_t end = path.find(u'/', 1);; end = path.find(u'/', end + 1)) {
    const WideString level = path.substr(0, end);
    if (!DirectoryExists(level) && !CreateDir(level)) {
      const DWORD error = GetLastError();
      throw win32::Failure("Cannot create directory", WideToUtf8(level),
                           error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
    }
    if (end == WideString::npos)
      break;
  }
  throw win32::Failure("Cannot create directory", WideToUtf8(path), ERROR_PATH_NOT_FOUND);
}

bool DeleteFile(const WideString& path) {
  return IgnoringReadOnly(path, [&] { return DeleteFileW(Native(path).c_str()); });
}

bool RemoveDir(const WideString& path) {
  return RemoveDirectoryW(Native(path).c_str());
}

bool RenameFile(const WideString& oldName, const WideString& newName) {
  return MoveFileExW(Native(oldName).c_str(), Native(newName).c_str(), 0);
}

std::string ReadProblem(const WideString& path) {
  const TFileDescriptor file = OpenExisting(path, GENERIC_READ);
  return file.Valid() ? std::string() : win32::MessageOf(GetLastError());
}

void ReplaceFile(const WideString& source, const WideString& target) {
  // The new file's bytes reach the disk before the name points at them.
  FlushFileData(source);
  RenameReplacing(source, target);
  FlushDirectoryOf(target);
}

// Windows offers no flush of a directory's entries to a program; the renames that make
// something durable are written through instead (MOVEFILE_WRITE_THROUGH).
void FlushDirectoryOf(const WideString&) {}

void RenameReplacing(const WideString& source, const WideString& target) {
  if (!MoveReplacing(source, target))
    throw win32::Failure("Cannot replace file", WideToUtf8(target));
}

bool DeleteFileIfUnused(const WideString& path) {
  // Refused while any other handle reads or writes it; deleted as this one closes, so that no
  // writer takes the file between the two.
  const TFileDescriptor file(CreateFileW(Native(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return file.Valid();
}

bool SetFileLastWriteTime(const WideString& path, std::int64_t unixTime) {
  const TFileDescriptor file = OpenExisting(path, FILE_WRITE_ATTRIBUTES);
  const FILETIME time = FileTimeOf(unixTime);
  return file.Valid() && SetFileTime(file.Get(), nullptr, nullptr, &time);
}

bool SetFileAttributes(const WideString& path, std::uint32_t attributes) {
  return ReplaceAttributes(path,
                           FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE,
                           attributes);
}

bool SetFileMode(const WideString& path, std::uint32_t mode) {
  return ReplaceAttributes(path, FILE_ATTRIBUTE_READONLY,
                           mode & OwnerWriteBit ? 0 : FILE_ATTRIBUTE_READONLY);
}

WideString ExistingFileName(const WideString& path) {
  if (FileExists(path))
    return path;
  const WideString directory = ExtractFilePath(path);
  const WideString wanted = WideLowerCase(ExtractFileName(path));
  WideString found;
  TFileFinder finder;
  TSearchRec entry;
  for (bool more = finder.FindFirst(directory + u"*", faAnyFile, entry); more;
       more = finder.FindNext(entry))
    if (WideLowerCase(entry.Name) == wanted && (found.empty() || entry.Name < found) &&
        FileExists(directory + entry.Name))
      found = entry.Name;
  return found.empty() ? path : directory + found;
}

std::uint32_t EffectiveUserId() {
  return 0;
}

WideString SystemTempDir() {
  wchar_t directory[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH)
    return WideString();
  return ExcludeTrailingPathDelimiter(FromNative(directory));
}

WideString OwnJournalDirectory(bool make) {
  // The user's local application data, which the system keeps to the user alone.
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (!local || !*local)
    return {};
  const WideString directory = FromNative(local) + u"\\Vorlune\\journals";
  return (make ? ForceDirectories(directory) : DirectoryExists(directory)) ? directory
                                                                           : WideString();
}

WideString CreateTempFile(const WideString& directory, const WideString& prefix) {
  // The system takes three characters of the prefix and makes the name unique itself.
  const WideString where = directory.empty() ? SystemTempDir() : directory;
  wchar_t name[MAX_PATH];
  if (GetTempFileNameW(Native(where).c_str(), win32::Wide(prefix), 0, name) == 0)
    throw win32::Failure("Cannot create file",
                         WideToUtf8(IncludeTrailingPathDelimiter(where) + prefix));
  return FromNative(name);
}

bool SystemIsRemovableDrive(const WideString& path) {
  return IsRemovableRoot(VolumeRootOf(path));
}

bool SystemIsFloppyDrive(const WideString& path) {
  const std::wstring root = VolumeRootOf(path);
  return IsRemovableRoot(root) && IsFloppyDevice(DriveOf(root));
}

std::int64_t FileSizeLimit() {
  return -1;
}

std::int64_t SystemDiskFree(const WideString& path) {
  const WideString directory = DirectoryExists(path) ? path : ExtractFilePath(path);
  ULARGE_INTEGER available;
  const std::wstring native =
      directory.empty() ? std::wstring() : Native(IncludeTrailingPathDelimiter(directory));
  if (!GetDiskFreeSpaceExW(native.empty() ? nullptr : native.c_str(), &available, nullptr, nullptr))
    return -1;
  return static_cast<std::int64_t>(available.QuadPart);
}

bool LabelVolume(const WideString& path, const WideString& label) {
  const std::wstring root = VolumeRootOf(path);
  return !root.empty() && SetVolumeLabelW(root.c_str(), win32::Wide(label)) != 0;
}

// A directory handle holds the directory's path: each operation names the path again.
TDirectoryHandle TDirectoryHandle::Open(const WideString& path) {
  if (!path.empty() && !DirectoryExists(path))
    return {};
  return {path.empty() ? WideString() : IncludeTrailingPathDelimiter(path), TFileDescriptor()};
}

TDirectoryHandle TDirectoryHandle::Duplicate() const {
  if (!valid_)
    return {};
  return {path_, TFileDescriptor()};
}

bool TDirectoryHandle::SameFileSystemAs(const TDirectoryHandle& other) const {
  return valid_ && other.valid_ && !VolumeRootOf(path_).empty() &&
         VolumeRootOf(path_) == VolumeRootOf(other.path_);
}

TDirectoryHandle TDirectoryHandle::OpenChild(const WideString& name, bool create,
                                             bool& isLink) const {
  const WideString child = path_ + name;
  const auto info = GetLinkInfo(child);
  isLink = info && IsLinkMode(info->Mode);
  if (isLink)
    return {};
  if (!info && create)
    CreateDir(child);
  if (!DirectoryExists(child))
    return {};
  return {child + PathDelim, TFileDescriptor()};
}

std::optional<TFileInfo> TDirectoryHandle::LinkInfo(const WideString& name) const {
  return GetLinkInfo(path_ + name);
}

std::optional<TFileInfo> TDirectoryHandle::FileInfo(const WideString& name) const {
  return GetFileInfo(path_ + name);
}

std::unique_ptr<TFileStream> TDirectoryHandle::CreateTempFile() const {
  return CreateTempFileBeside(path_);
}

void TDirectoryHandle::Rename(const WideString& from, const WideString& to) const {
  RenameReplacing(path_ + from, path_ + to);
}

void TDirectoryHandle::RenameInto(const WideString& from, const TDirectoryHandle& target,
                                  const WideString& to) const {
  RenameReplacing(path_ + from, target.path_ + to);
}

bool TDirectoryHandle::RenameNew(const WideString& from, const WideString& to) const {
  if (MoveFileExW(Native(path_ + from).c_str(), Native(path_ + to).c_str(), 0))
    return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    return false;
  throw win32::Failure("Cannot create file", WideToUtf8(path_ + to), error);
}

bool TDirectoryHandle::Delete(const WideString& name) const {
  return DeleteFile(path_ + name);
}

bool TDirectoryHandle::SetDirectoryStamps(const WideString& name, std::int64_t unixTime,
                                          std::optional<std::uint32_t>) const {
  // A directory's read-only attribute means nothing to Windows: only the time is given, as
  // to a link, whose own is set.
  return SetLinkTime(name, unixTime);
}

bool TDirectoryHandle::SetLinkTime(const WideString& name, std::int64_t unixTime) const {
  const TFileDescriptor file =
      OpenExisting(path_ + name, FILE_WRITE_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
  const FILETIME time = FileTimeOf(unixTime);
  return file.Valid() && SetFileTime(file.Get(), nullptr, nullptr, &time);
}

void TDirectoryHandle::ReplaceWithLink(const std::string& target, const WideString& name) const {
  platform::ReplaceWithLink(target, path_ + name);
}

} // namespace vorlune::platform
