#include "platform/file_stream.h"

#include "platform/exceptions.h"
#include "platform/file_descriptor.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vorlune::platform {

namespace {

static_assert(sizeof(off_t) == 8, "file offsets must hold 64 bits");

// The most one read or write call is asked to move.
constexpr std::int64_t MaxTransfer = std::int64_t{1} << 30;
// Reads of at least this many bytes go straight to the caller's buffer.
constexpr std::int64_t ReadBufferSize = 64 * 1024;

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
    return {O_RDWR | O_CREAT, true, LOCK_EX, true};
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

namespace {

thread_local int lastShortWriteError = 0;

} // namespace

int LastShortWriteError() {
  return lastShortWriteError;
}

TFileStream::TFileStream(const WideString& fileName, std::uint16_t mode)
    : fileName_(fileName), mode_(mode),
      fd_(TFileDescriptor(OpenLocked(WideToUtf8(fileName), mode))),
      readOnly_(mode != fmCreate && (mode & 0x03) == fmOpenRead) {}

TFileStream::TFileStream(const WideString& fileName, std::uint16_t mode, TFileDescriptor fd)
    : fileName_(fileName), mode_(mode), fd_(std::move(fd)), readOnly_(false) {}

TFileStream::~TFileStream() = default;

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (!readOnly_ || count <= 0)
    return ReadDirect(buffer, count);
  auto* bytes = static_cast<char*>(buffer);
  std::int64_t done = TakeBuffered(bytes, count);
  if (done < count && count - done >= ReadBufferSize) {
    const std::int64_t got = ReadDirect(bytes + done, count - done);
    position_ += got;
    // The buffer no longer lies just behind the reader.
    readAt_ = readEnd_ = 0;
    return done + got;
  }
  if (done < count) {
    readBuffer_.resize(ReadBufferSize);
    readAt_ = 0;
    readEnd_ = static_cast<std::size_t>(ReadDirect(readBuffer_.data(), ReadBufferSize));
    done += TakeBuffered(bytes + done, count - done);
  }
  return done;
}

std::int64_t TFileStream::TakeBuffered(char* buffer, std::int64_t count) {
  const auto n = static_cast<std::size_t>(
      std::min<std::int64_t>(count, static_cast<std::int64_t>(readEnd_ - readAt_)));
  std::copy_n(readBuffer_.data() + readAt_, n, buffer);
  readAt_ += n;
  position_ += static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

std::int64_t TFileStream::ReadDirect(void* buffer, std::int64_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t got = read(fd_.Get(), bytes + done, ChunkOf(count - done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw EOSError("Cannot read file", WideToUtf8(fileName_), errno);
    if (got == 0)
      break;
    done += got;
    // A buffered reader keeps its own account.
    if (!readOnly_)
      position_ += got;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t put = write(fd_.Get(), bytes + done, ChunkOf(count - done));
    if (put < 0 && errno == EINTR)
      continue;
    // A full medium is reported by the short count; so is the file size limit of the
    // process, which leaves the file as unable to grow as a full disk does.
    if (put < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
      lastShortWriteError = errno;
      break;
    }
    if (put < 0)
      throw EOSError("Cannot write file", WideToUtf8(fileName_), errno);
    if (put == 0)
      break;
    done += put;
    position_ += put;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (readOnly_)
    return SeekBuffered(offset, origin);
  // Asking where the stream is costs no system call: only this stream moves its descriptor.
  if (origin == TSeekOrigin::soCurrent && offset == 0)
    return position_;
  off_t position = lseek(fd_.Get(), offset, WhenceOf(origin));
  if (position < 0)
    throw EOSError("Cannot seek file", WideToUtf8(fileName_), errno);
  position_ = position;
  return position;
}

// Within the buffer only the reader moves; elsewhere the buffer is dropped and the file
// positioned where the reader is going.
std::int64_t TFileStream::SeekBuffered(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t bufferStart = position_ - static_cast<std::int64_t>(readAt_);
  if (origin != TSeekOrigin::soEnd) {
    const std::int64_t target = origin == TSeekOrigin::soCurrent ? position_ + offset : offset;
    if (target >= bufferStart && target <= bufferStart + static_cast<std::int64_t>(readEnd_)) {
      readAt_ = static_cast<std::size_t>(target - bufferStart);
      position_ = target;
      return target;
    }
    offset = target;
    origin = TSeekOrigin::soBeginning;
  }
  readAt_ = readEnd_ = 0;
  const off_t position = lseek(fd_.Get(), offset, WhenceOf(origin));
  if (position < 0)
    throw EOSError("Cannot seek file", WideToUtf8(fileName_), errno);
  position_ = position;
  return position;
}

std::int64_t TFileStream::Size() {
  struct stat status;
  if (fstat(fd_.Get(), &status) != 0)
    throw EOSError("Cannot get file size", WideToUtf8(fileName_), errno);
  return status.st_size;
}

void TFileStream::SetSize(std::int64_t size) {
  if (ftruncate(fd_.Get(), size) != 0)
    throw EOSError("Cannot set file size", WideToUtf8(fileName_), errno);
  if (Position() > size)
    SetPosition(size);
}

void TFileStream::Flush() {
  if (fsync(fd_.Get()) != 0)
    throw EOSError("Cannot flush file", WideToUtf8(fileName_), errno);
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
