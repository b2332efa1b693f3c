// Files through POSIX descriptors. Sharing is emulated with advisory locks among our own
// processes (see file_stream.h).
#include "platform/native_file.h"

#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "platform/filesystem_shared.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vorlune::platform {

namespace {

static_assert(sizeof(off_t) == 8, "file offsets must hold 64 bits");

// The most one read or write call is asked to move.
constexpr std::int64_t MaxTransfer = std::int64_t{1} << 30;

// What an open mode asks of the system.
struct OpenRequest {
  int flags = 0;       // open(2) access and creation flags
  bool writes = false; // the stream may write
  int lock = 0;        // flock(2) operation, 0 for none
  bool truncates = false;
};

bool IsValidMode(std::uint16_t mode) {
  return mode == fmCreate || ((mode & 3) <= fmOpenReadWrite && (mode & 0xF0) <= fmShareDenyNone);
}

int LockFor(std::uint16_t sharing, bool writes) {
  if (sharing == fmShareDenyNone)
    return 0;
  if (sharing == fmShareDenyWrite && !writes)
    return LOCK_SH;
  return LOCK_EX;
}

OpenRequest RequestFor(std::uint16_t mode) {
  if (mode == fmCreate)
    return {O_RDWR | O_CREAT | O_NOFOLLOW, true, LOCK_EX, true};
  int access = mode & 3;
  bool writes = access != fmOpenRead;
  int flags = access == fmOpenRead ? O_RDONLY : access == fmOpenWrite ? O_WRONLY : O_RDWR;
  return {flags, writes, LockFor(mode & 0xF0, writes), false};
}

[[noreturn]] void FailOpen(std::uint16_t mode, const std::string& path, int error) {
  throw EOSError(mode == fmCreate ? "Cannot create file" : "Cannot open file", path, error);
}

// Opens `path` as `mode` asks, with its lock taken; returns the descriptor.
int OpenLocked(const std::string& path, std::uint16_t mode) {
  if (!IsValidMode(mode))
    FailOpen(mode, path, EINVAL);
  OpenRequest request = RequestFor(mode);
  // Non-blocking only for the open itself: a FIFO without a writer must not hang it.
  TFileDescriptor fd(open(path.c_str(), request.flags | O_CLOEXEC | O_NONBLOCK, 0666));
  if (fd.Get() < 0)
    FailOpen(mode, path, errno);
  struct stat status;
  if (fstat(fd.Get(), &status) != 0)
    FailOpen(mode, path, errno);
  if (S_ISDIR(status.st_mode))
    FailOpen(mode, path, EISDIR);
  // The owner's missing write permission acts as the read-only attribute, for root too.
  if (request.writes && !(status.st_mode & S_IWUSR))
    FailOpen(mode, path, EACCES);
  if (request.lock && flock(fd.Get(), request.lock | LOCK_NB) != 0)
    FailOpen(mode, path, errno);
  // Truncating waits for the lock, so that a file in use elsewhere stays whole. An empty file
  // is left alone: truncating it would only make the file system write it back on close.
  if (request.truncates && status.st_size > 0 && ftruncate(fd.Get(), 0) != 0)
    FailOpen(mode, path, errno);
  // Regular files ignore the flag.
  if (!S_ISREG(status.st_mode)) {
    int flags = fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      FailOpen(mode, path, errno);
  }
  return fd.Release();
}

std::size_t ChunkOf(std::int64_t remaining) {
  return static_cast<std::size_t>(std::min(remaining, MaxTransfer));
}

int WhenceOf(TSeekOrigin origin) {
  switch (origin) {
  case TSeekOrigin::soBeginning:
    return SEEK_SET;
  case TSeekOrigin::soCurrent:
    return SEEK_CUR;
  case TSeekOrigin::soEnd:
    return SEEK_END;
  }
  return SEEK_SET;
}

} // namespace

TFileDescriptor native::OpenFile(const WideString& path, std::uint16_t mode) {
  return TFileDescriptor(OpenLocked(WideToUtf8(path), mode));
}

std::int64_t native::ReadSome(const TFileDescriptor& file, void* buffer, std::int64_t count,
                              const WideString& path) {
  for (;;) {
    const ssize_t got = read(file.Get(), buffer, ChunkOf(count));
    if (got >= 0)
      return got;
    if (errno != EINTR)
      throw EOSError("Cannot read file", WideToUtf8(path), errno);
  }
}

std::int64_t native::ReadSomeAt(const TFileDescriptor& file, void* buffer, std::int64_t count,
                                void* ahead, std::int64_t aheadCount, std::int64_t offset,
                                const WideString& path) {
  iovec parts[2] = {{buffer, ChunkOf(count)}, {ahead, ChunkOf(aheadCount)}};
  const int partCount = ahead && aheadCount > 0 && count <= MaxTransfer ? 2 : 1;
  for (;;) {
    const ssize_t got = preadv(file.Get(), parts, partCount, offset);
    if (got >= 0)
      return got;
    if (errno != EINTR)
      throw EOSError("Cannot read file", WideToUtf8(path), errno);
  }
}

std::int64_t native::WriteSome(const TFileDescriptor& file, const void* buffer, std::int64_t count,
                               const WideString& path) {
  for (;;) {
    const ssize_t put = write(file.Get(), buffer, ChunkOf(count));
    if (put >= 0)
      return put;
    if (errno == EINTR)
      continue;
    // A full medium is reported by the short count; so is the file size limit of the
    // process, which leaves the file as unable to grow as a full disk does.
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
      NoteShortWrite(errno);
      return 0;
    }
    throw EOSError("Cannot write file", WideToUtf8(path), errno);
  }
}

std::int64_t native::SeekFile(const TFileDescriptor& file, std::int64_t offset, TSeekOrigin origin,
                              const WideString& path) {
  const off_t position = lseek(file.Get(), offset, WhenceOf(origin));
  if (position < 0)
    throw EOSError("Cannot seek file", WideToUtf8(path), errno);
  return position;
}

std::int64_t native::FileSize(const TFileDescriptor& file, const WideString& path) {
  struct stat status;
  if (fstat(file.Get(), &status) != 0)
    throw EOSError("Cannot get file size", WideToUtf8(path), errno);
  return status.st_size;
}

void native::TruncateFile(const TFileDescriptor& file, std::int64_t size, const WideString& path) {
  if (ftruncate(file.Get(), size) != 0)
    throw EOSError("Cannot set file size", WideToUtf8(path), errno);
}

void native::SyncFile(const TFileDescriptor& file, const WideString& path) {
  if (fsync(file.Get()) != 0)
    throw EOSError("Cannot flush file", WideToUtf8(path), errno);
}

bool native::SetLastWriteTime(const TFileDescriptor& file, std::int64_t unixTime,
                              const WideString&) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixTime), 0}};
  return futimens(file.Get(), times) == 0;
}

bool native::SetMode(const TFileDescriptor& file, std::uint32_t mode, const WideString&) {
  return fchmod(file.Get(), mode & 07777) == 0;
}

bool native::SetAttributes(const TFileDescriptor& file, std::uint32_t attributes,
                           const WideString&) {
  struct stat status;
  if (fstat(file.Get(), &status) != 0)
    return false;
  return fchmod(file.Get(), ModeWithAttributes(status.st_mode, attributes)) == 0;
}

TFileIdentity native::IdentityOf(const TFileDescriptor& file, const WideString& path) {
  struct statx status;
  if (statx(file.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
    throw EOSError("Cannot get the status of file", WideToUtf8(path), errno);
  TFileIdentity identity{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino,
                         status.stx_uid, status.stx_mode};
  if (status.stx_mask & STATX_BTIME)
    identity.BirthTime =
        status.stx_btime.tv_sec * std::int64_t{1000000000} + status.stx_btime.tv_nsec;
  return identity;
}

void native::SetPermissionsOf(const TFileDescriptor& file, std::uint32_t mode,
                              const WideString& path) {
  if (!SetMode(file, mode, path))
    throw EOSError("Cannot set the permissions of", WideToUtf8(path), errno);
}

std::unique_ptr<TFileStream> CreateUnnamedTempFile(const WideString& directory) {
  const WideString name = CreateTempFile(directory, u"FC");
  std::unique_ptr<TFileStream> stream;
  try {
    stream = std::make_unique<TFileStream>(name, fmOpenReadWrite | fmShareExclusive);
  } catch (...) {
    DeleteFile(name);
    throw;
  }
  DeleteFile(name);
  return stream;
}

std::unique_ptr<TFileStream> CreateNewFile(const WideString& fileName, std::uint32_t mode) {
  const std::string path = WideToUtf8(fileName);
  TFileDescriptor fd(
      open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!fd.Valid())
    throw EOSError("Cannot create file", path, errno);
  // Locked at once: no one else can hold the new file yet, and whoever looks at it from now
  // on sees that it is in use.
  flock(fd.Get(), LOCK_EX | LOCK_NB);
  std::unique_ptr<TFileStream> stream(
      new TFileStream(fileName, fmOpenReadWrite | fmShareExclusive, std::move(fd)));
  try {
    stream->SetPermissions(mode);
  } catch (...) {
    stream.reset();
    unlink(path.c_str());
    throw;
  }
  return stream;
}

std::unique_ptr<TFileStream> OpenRegularFile(const WideString& fileName, std::uint16_t mode) {
  const std::string path = WideToUtf8(fileName);
  if (!IsValidMode(mode) || mode == fmCreate)
    FailOpen(mode, path, EINVAL);
  const OpenRequest request = RequestFor(mode);
  TFileDescriptor fd(open(path.c_str(), request.flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid())
    FailOpen(mode, path, errno);
  struct stat status;
  if (fstat(fd.Get(), &status) != 0)
    FailOpen(mode, path, errno);
  if (!S_ISREG(status.st_mode))
    FailOpen(mode, path, S_ISDIR(status.st_mode) ? EISDIR : ENXIO);
  if (request.writes && !(status.st_mode & S_IWUSR))
    FailOpen(mode, path, EACCES);
  if (request.lock && flock(fd.Get(), request.lock | LOCK_NB) != 0)
    FailOpen(mode, path, errno);
  return std::unique_ptr<TFileStream>(new TFileStream(fileName, mode, std::move(fd)));
}

std::unique_ptr<TFileStream> OpenSameFile(const WideString& fileName, std::uint16_t mode,
                                          const TFileIdentity& identity) {
  const std::string path = WideToUtf8(fileName);
  if (!IsValidMode(mode) || mode == fmCreate)
    FailOpen(mode, path, EINVAL);
  const OpenRequest request = RequestFor(mode);
  TFileDescriptor fd(open(path.c_str(), request.flags | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid())
    FailOpen(mode, path, errno);
  struct stat status;
  if (fstat(fd.Get(), &status) != 0)
    FailOpen(mode, path, errno);
  // Another file is neither locked nor kept open.
  if (static_cast<std::uint64_t>(status.st_dev) != identity.Device ||
      static_cast<std::uint64_t>(status.st_ino) != identity.Number || !S_ISREG(status.st_mode))
    return nullptr;
  if (request.writes && !(status.st_mode & S_IWUSR))
    FailOpen(mode, path, EACCES);
  if (request.lock && flock(fd.Get(), request.lock | LOCK_NB) != 0)
    FailOpen(mode, path, errno);
  return std::unique_ptr<TFileStream>(new TFileStream(fileName, mode, std::move(fd)));
}

std::unique_ptr<TFileStream> CreateTempFileBeside(const WideString& target) {
  WideString path;
  // Hidden, and with the permissions a new file gets here: it becomes the target.
  TFileDescriptor fd = CreateUniqueFile(ExtractFilePath(target) + u".vz", 0666, path);
  // Locked as any stream that denies others: another of our processes never reads it half made.
  flock(fd.Get(), LOCK_EX | LOCK_NB);
  return std::unique_ptr<TFileStream>(
      new TFileStream(path, fmOpenReadWrite | fmShareExclusive, std::move(fd)));
}

} // namespace vorlune::platform
