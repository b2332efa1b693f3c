// Files through Windows handles. Sharing is the system's own, from the open mode's sharing bits.
#include "platform/native_file.h"

#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/windows/win32.h"

#include <algorithm>
#include <cerrno>

namespace vorlune::platform {

namespace {

// System error codes that mingw-w64's headers lack.
constexpr DWORD ErrorDiskQuotaExceeded = 1295; // ERROR_DISK_QUOTA_EXCEEDED

// The most one read or write call is asked to move.
constexpr std::int64_t MaxTransfer = std::int64_t{1} << 30;

// What an open mode asks of CreateFileW.
struct OpenRequest {
  DWORD access = 0;
  DWORD sharing = 0;
  DWORD disposition = OPEN_EXISTING;
};

bool IsValidMode(std::uint16_t mode) {
  return mode == fmCreate || ((mode & 3) <= fmOpenReadWrite && (mode & 0xF0) <= fmShareDenyNone);
}

// A file created or held exclusively is deleted or renamed by its holder while open (the
// rollback journal, the part a backup renames into place), as POSIX lets any open file be.
DWORD SharingFor(std::uint16_t sharing) {
  switch (sharing) {
  case fmShareDenyWrite:
    return FILE_SHARE_READ;
  case fmShareDenyRead:
    return FILE_SHARE_WRITE;
  case fmShareDenyNone:
    return FILE_SHARE_READ | FILE_SHARE_WRITE;
  default:
    return FILE_SHARE_DELETE;
  }
}

DWORD AccessFor(std::uint16_t access) {
  switch (access) {
  case fmOpenWrite:
    return GENERIC_WRITE;
  case fmOpenReadWrite:
    return GENERIC_READ | GENERIC_WRITE;
  default:
    return GENERIC_READ;
  }
}

OpenRequest RequestFor(std::uint16_t mode) {
  if (mode == fmCreate)
    return {GENERIC_READ | GENERIC_WRITE, SharingFor(fmShareExclusive), CREATE_ALWAYS};
  return {AccessFor(mode & 3), SharingFor(mode & 0xF0), OPEN_EXISTING};
}

// CREATE_ALWAYS replaces a hidden or system file only when the new one keeps those attributes.
DWORD AttributesFor(const WideString& path, std::uint16_t mode) {
  const DWORD existing = mode == fmCreate ? GetFileAttributesW(win32::NativePath(path).c_str())
                                          : INVALID_FILE_ATTRIBUTES;
  const DWORD kept = existing == INVALID_FILE_ATTRIBUTES
                         ? 0
                         : existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

[[noreturn]] void FailOpen(std::uint16_t mode, const WideString& path, DWORD error) {
  throw win32::Failure(mode == fmCreate ? "Cannot create file" : "Cannot open file",
                       WideToUtf8(path), error);
}

// Windows refuses a directory as a file with "access denied"; it is told as what it is.
DWORD OpenError(const WideString& path) {
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED && DirectoryExists(path) ? win32::ErrorDirectoryNotSupported
                                                               : error;
}

DWORD ChunkOf(std::int64_t remaining) {
  return static_cast<DWORD>(std::min(remaining, MaxTransfer));
}

// The errno value of a write that stopped because the file cannot grow; 0 for other failures.
int ShortWriteErrorOf(DWORD error) {
  switch (error) {
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
  case ErrorDiskQuotaExceeded:
    return ENOSPC;
  case ERROR_FILE_TOO_LARGE:
    return EFBIG;
  default:
    return 0;
  }
}

DWORD MoveMethodOf(TSeekOrigin origin) {
  switch (origin) {
  case TSeekOrigin::soBeginning:
    return FILE_BEGIN;
  case TSeekOrigin::soCurrent:
    return FILE_CURRENT;
  case TSeekOrigin::soEnd:
    return FILE_END;
  }
  return FILE_BEGIN;
}

bool MovePointer(HANDLE file, std::int64_t offset, DWORD method, std::int64_t& position) {
  LARGE_INTEGER distance, moved;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(file, distance, &moved, method))
    return false;
  position = moved.QuadPart;
  return true;
}

// Sets the end of the file at `size`, leaving its position where it was.
bool SetEndAt(HANDLE file, std::int64_t size) {
  std::int64_t position = 0, ignored = 0;
  if (!MovePointer(file, 0, FILE_CURRENT, position) ||
      !MovePointer(file, size, FILE_BEGIN, ignored))
    return false;
  const bool done = SetEndOfFile(file);
  const DWORD error = GetLastError();
  if (!MovePointer(file, position, FILE_BEGIN, ignored))
    return false;
  SetLastError(error);
  return done;
}

// A second handle on the new temporary file `name` that deletes it when it closes: the file then
// goes with the last handle, the stream's, even when the process dies.
TFileDescriptor OpenDeletingOnClose(const WideString& name) {
  TFileDescriptor file(CreateFileW(win32::NativePath(name).c_str(), DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file.Valid()) {
    const DWORD error = GetLastError();
    DeleteFile(name);
    throw win32::Failure("Cannot create file", WideToUtf8(name), error);
  }
  return file;
}

} // namespace

void CloseNativeFile(TNativeFile file) noexcept {
  CloseHandle(file);
}

TFileDescriptor native::OpenFile(const WideString& path, std::uint16_t mode) {
  if (!IsValidMode(mode))
    FailOpen(mode, path, ERROR_INVALID_PARAMETER);
  const OpenRequest request = RequestFor(mode);
  TFileDescriptor file(CreateFileW(win32::NativePath(path).c_str(), request.access, request.sharing,
                                   nullptr, request.disposition, AttributesFor(path, mode),
                                   nullptr));
  if (!file.Valid())
    FailOpen(mode, path, OpenError(path));
  return file;
}

std::int64_t native::ReadSome(const TFileDescriptor& file, void* buffer, std::int64_t count,
                              const WideString& path) {
  DWORD got = 0;
  if (!ReadFile(file.Get(), buffer, ChunkOf(count), &got, nullptr))
    throw win32::Failure("Cannot read file", WideToUtf8(path));
  return got;
}

std::int64_t native::ReadSomeAt(const TFileDescriptor& file, void* buffer, std::int64_t count,
                                void* ahead, std::int64_t aheadCount, std::int64_t offset,
                                const WideString& path) {
  // A synchronous handle reads at the offset that the OVERLAPPED record names.
  auto readAt = [&](void* into, std::int64_t size, std::int64_t at) -> std::int64_t {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at));
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
    DWORD got = 0;
    if (!ReadFile(file.Get(), into, ChunkOf(size), &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF)
        return 0;
      throw win32::Failure("Cannot read file", WideToUtf8(path));
    }
    return got;
  };
  const std::int64_t got = readAt(buffer, count, offset);
  if (got < count || !ahead || aheadCount <= 0)
    return got;
  return got + readAt(ahead, aheadCount, offset + got);
}

std::int64_t native::WriteSome(const TFileDescriptor& file, const void* buffer, std::int64_t count,
                               const WideString& path) {
  DWORD put = 0;
  if (WriteFile(file.Get(), buffer, ChunkOf(count), &put, nullptr))
    return put;
  const DWORD error = GetLastError();
  // A full medium, a quota or the size limit of the file system all leave the file unable to
  // grow: the short count tells it.
  if (const int shortWrite = ShortWriteErrorOf(error)) {
    NoteShortWrite(shortWrite);
    return 0;
  }
  throw win32::Failure("Cannot write file", WideToUtf8(path), error);
}

std::int64_t native::SeekFile(const TFileDescriptor& file, std::int64_t offset, TSeekOrigin origin,
                              const WideString& path) {
  std::int64_t position = 0;
  if (!MovePointer(file.Get(), offset, MoveMethodOf(origin), position))
    throw win32::Failure("Cannot seek file", WideToUtf8(path));
  return position;
}

std::int64_t native::FileSize(const TFileDescriptor& file, const WideString& path) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.Get(), &size))
    throw win32::Failure("Cannot get file size", WideToUtf8(path));
  return size.QuadPart;
}

void native::TruncateFile(const TFileDescriptor& file, std::int64_t size, const WideString& path) {
  if (!SetEndAt(file.Get(), size))
    throw win32::Failure("Cannot set file size", WideToUtf8(path));
}

void native::SyncFile(const TFileDescriptor& file, const WideString& path) {
  // Windows refuses to flush a handle that may not write; through it nothing was written.
  if (!FlushFileBuffers(file.Get()) && GetLastError() != ERROR_ACCESS_DENIED)
    throw win32::Failure("Cannot flush file", WideToUtf8(path));
}

bool native::SetLastWriteTime(const TFileDescriptor& file, std::int64_t unixTime,
                              const WideString&) {
  // 100-nanosecond ticks since 1601-01-01 UTC.
  constexpr std::int64_t TicksPerSecond = 10'000'000;
  constexpr std::int64_t UnixEpoch = 116'444'736'000'000'000;
  const auto ticks = static_cast<std::uint64_t>(unixTime * TicksPerSecond + UnixEpoch);
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  return SetFileTime(file.Get(), nullptr, nullptr, &time);
}

// The attributes of a file are set by its name: Windows takes them beside an open handle.
bool native::SetMode(const TFileDescriptor&, std::uint32_t mode, const WideString& path) {
  return platform::SetFileMode(path, mode);
}

bool native::SetAttributes(const TFileDescriptor&, std::uint32_t attributes,
                           const WideString& path) {
  return platform::SetFileAttributes(path, attributes);
}

TFileIdentity native::IdentityOf(const TFileDescriptor& file, const WideString& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.Get(), &info))
    throw win32::Failure("Cannot get the status of file", WideToUtf8(path));
  TFileIdentity identity;
  identity.Device = info.dwVolumeSerialNumber;
  identity.Number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  // Windows keeps who may write in the ACL; the owner's write bit stands for read-only.
  identity.Mode = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? 0120777
                  : info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY   ? 0040755
                                                                       : 0100644;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
    identity.Mode &= ~std::uint32_t{0222};
  identity.BirthTime =
      static_cast<std::int64_t>((std::uint64_t{info.ftCreationTime.dwHighDateTime} << 32) |
                                info.ftCreationTime.dwLowDateTime);
  return identity;
}

void native::SetPermissionsOf(const TFileDescriptor& file, std::uint32_t mode,
                              const WideString& path) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &basic, sizeof basic))
    throw win32::Failure("Cannot set the permissions of", WideToUtf8(path));
  DWORD attributes = basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL};
  if (!(mode & 0200))
    attributes |= FILE_ATTRIBUTE_READONLY;
  // Times of 0 are left as they are.
  basic = FILE_BASIC_INFO{};
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(file.Get(), FileBasicInfo, &basic, sizeof basic))
    throw win32::Failure("Cannot set the permissions of", WideToUtf8(path));
}

std::unique_ptr<TFileStream> CreateNewFile(const WideString& fileName, std::uint32_t mode) {
  // CREATE_NEW takes no name that exists; a link there is neither followed nor replaced.
  TFileDescriptor file(CreateFileW(win32::NativePath(fileName).c_str(),
                                   GENERIC_READ | GENERIC_WRITE, SharingFor(fmShareExclusive),
                                   nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid())
    throw win32::Failure("Cannot create file", WideToUtf8(fileName));
  std::unique_ptr<TFileStream> stream(
      new TFileStream(fileName, fmOpenReadWrite | fmShareExclusive, std::move(file)));
  try {
    stream->SetPermissions(mode);
  } catch (...) {
    stream.reset();
    DeleteFile(fileName);
    throw;
  }
  return stream;
}

std::unique_ptr<TFileStream> OpenRegularFile(const WideString& fileName, std::uint16_t mode) {
  if (!IsValidMode(mode) || mode == fmCreate)
    FailOpen(mode, fileName, ERROR_INVALID_PARAMETER);
  const OpenRequest request = RequestFor(mode);
  TFileDescriptor file(CreateFileW(win32::NativePath(fileName).c_str(), request.access,
                                   request.sharing, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid())
    FailOpen(mode, fileName, OpenError(fileName));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.Get(), &info))
    FailOpen(mode, fileName, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    FailOpen(mode, fileName, ERROR_CANT_RESOLVE_FILENAME);
  if (GetFileType(file.Get()) != FILE_TYPE_DISK)
    FailOpen(mode, fileName, ERROR_INVALID_NAME);
  return std::unique_ptr<TFileStream>(new TFileStream(fileName, mode, std::move(file)));
}

std::unique_ptr<TFileStream> OpenSameFile(const WideString& fileName, std::uint16_t mode,
                                          const TFileIdentity& identity) {
  // The system's sharing is taken with the open itself; another file so held is let go at once.
  auto stream = std::make_unique<TFileStream>(fileName, mode);
  const TFileIdentity found = stream->Identity();
  if (found.Device != identity.Device || found.Number != identity.Number)
    return nullptr;
  return stream;
}

std::unique_ptr<TFileStream> CreateUnnamedTempFile(const WideString& directory) {
  const WideString name = CreateTempFile(directory, u"FC");
  const TFileDescriptor deleting = OpenDeletingOnClose(name);
  return std::make_unique<TFileStream>(name, fmOpenReadWrite | fmShareExclusive);
}

std::unique_ptr<TFileStream> CreateTempFileBeside(const WideString& target) {
  WideString path;
  // Its name starts with a dot but it gets no hidden attribute: the attribute would stay with
  // the file when it takes the target's name.
  TFileDescriptor file = CreateUniqueFile(ExtractFilePath(target) + u".vz", 0666, path);
  return std::unique_ptr<TFileStream>(
      new TFileStream(path, fmOpenReadWrite | fmShareExclusive, std::move(file)));
}

} // namespace vorlune::platform
