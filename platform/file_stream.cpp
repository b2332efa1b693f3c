#include "platform/file_stream.h"

#include "platform/exceptions.h"
#include "platform/native_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vorlune::platform {

namespace {

// Reads of at least this many bytes go straight to the caller's buffer.
constexpr std::int64_t ReadBufferSize = 64 * 1024;

thread_local int lastShortWriteError = 0;

} // namespace

int LastShortWriteError() {
  return lastShortWriteError;
}

void native::NoteShortWrite(int errorNumber) {
  lastShortWriteError = errorNumber;
}

namespace {

bool ReadsOnly(std::uint16_t mode) {
  return mode != fmCreate && (mode & 0x03) == fmOpenRead;
}

} // namespace

TFileStream::TFileStream(const WideString& fileName, std::uint16_t mode)
    : fileName_(fileName), mode_(mode), fd_(native::OpenFile(fileName, mode)),
      readOnly_(ReadsOnly(mode)) {}

TFileStream::TFileStream(const WideString& fileName, std::uint16_t mode, TFileDescriptor fd)
    : fileName_(fileName), mode_(mode), fd_(std::move(fd)), readOnly_(ReadsOnly(mode)) {}

TFileStream::~TFileStream() = default;

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0)
    return 0;
  if (!readOnly_)
    return ReadDirect(buffer, count);
  return ReadBuffered(static_cast<char*>(buffer), count);
}

std::int64_t TFileStream::ReadBuffered(char* buffer, std::int64_t count) {
  std::int64_t done = TakeBuffered(buffer, count);
  if (done == count)
    return done;
  if (count - done >= ReadBufferSize)
    return done + ReadPast(buffer + done, count - done);
  if (readBuffer_.size() < ReadBufferSize)
    readBuffer_.resize(ReadBufferSize);
  bufferAt_ = position_;
  readEnd_ = 0;
  readEnd_ = static_cast<std::size_t>(native::ReadSomeAt(fd_, readBuffer_.data(), ReadBufferSize,
                                                         nullptr, 0, position_, fileName_));
  return done + TakeBuffered(buffer + done, count - done);
}

std::int64_t TFileStream::TakeBuffered(char* buffer, std::int64_t count) {
  const std::int64_t skip = position_ - bufferAt_;
  if (skip < 0 || skip >= static_cast<std::int64_t>(readEnd_))
    return 0;
  const auto n = static_cast<std::size_t>(
      std::min<std::int64_t>(count, static_cast<std::int64_t>(readEnd_) - skip));
  std::copy_n(readBuffer_.data() + skip, n, buffer);
  position_ += static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

// The bytes after a large read are read with it: the next record (an entry's header behind
// its data) costs no call of its own.
std::int64_t TFileStream::ReadPast(char* buffer, std::int64_t count) {
  if (readBuffer_.size() < ReadBufferSize)
    readBuffer_.resize(ReadBufferSize);
  readEnd_ = 0;
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t got = native::ReadSomeAt(
        fd_, buffer + done, count - done, readBuffer_.data(), ReadBufferSize, position_, fileName_);
    if (got == 0)
      break;
    const std::int64_t wanted = count - done;
    if (got > wanted) {
      bufferAt_ = position_ + wanted;
      readEnd_ = static_cast<std::size_t>(got - wanted);
    }
    done += std::min(got, wanted);
    position_ += std::min(got, wanted);
  }
  return done;
}

std::int64_t TFileStream::ReadDirect(void* buffer, std::int64_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t got = native::ReadSome(fd_, bytes + done, count - done, fileName_);
    if (got == 0)
      break;
    done += got;
    position_ += got;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t put = native::WriteSome(fd_, bytes + done, count - done, fileName_);
    if (put == 0)
      break;
    done += put;
    position_ += put;
  }
  return done;
}

void TFileStream::ShortWriteFailed() {
  // A write stops short only for want of room, and notes why.
  const int error = LastShortWriteError();
  throw EOSError("Cannot write file", WideToUtf8(fileName_), error ? error : ENOSPC);
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (readOnly_)
    return SeekBuffered(offset, origin);
  // Asking where the stream is costs no system call: only this stream moves its file.
  if (origin == TSeekOrigin::soCurrent && offset == 0)
    return position_;
  position_ = native::SeekFile(fd_, offset, origin, fileName_);
  return position_;
}

// Only the reader moves: the next read says where it reads.
std::int64_t TFileStream::SeekBuffered(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent)
    target += position_;
  else if (origin == TSeekOrigin::soEnd)
    target += Size();
  if (target < 0)
    throw EOSError("Cannot seek file", WideToUtf8(fileName_), EINVAL);
  position_ = target;
  return target;
}

std::int64_t TFileStream::Size() {
  return native::FileSize(fd_, fileName_);
}

void TFileStream::SetSize(std::int64_t size) {
  native::TruncateFile(fd_, size, fileName_);
  if (Position() > size)
    SetPosition(size);
}

void TFileStream::Flush() {
  native::SyncFile(fd_, fileName_);
}

bool TFileStream::SetLastWriteTime(std::int64_t unixTime) {
  return native::SetLastWriteTime(fd_, unixTime, fileName_);
}

bool TFileStream::SetMode(std::uint32_t mode) {
  return native::SetMode(fd_, mode, fileName_);
}

bool TFileStream::SetAttributes(std::uint32_t attributes) {
  return native::SetAttributes(fd_, attributes, fileName_);
}

TFileIdentity TFileStream::Identity() const {
  return native::IdentityOf(fd_, fileName_);
}

void TFileStream::SetPermissions(std::uint32_t mode) {
  native::SetPermissionsOf(fd_, mode, fileName_);
}

} // namespace vorlune::platform
