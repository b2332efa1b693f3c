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

TFileStream::TFileStream(const WideString& fileName, std::uint16_t mode)
    : fileName_(fileName), mode_(mode), fd_(native::OpenFile(fileName, mode)),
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
    const std::int64_t got = native::ReadSome(fd_, bytes + done, count - done, fileName_);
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
  position_ = native::SeekFile(fd_, offset, origin, fileName_);
  return position_;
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
