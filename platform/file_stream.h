// A stream on a file, opened with the Windows open modes of the archiver.
//
// On Windows the modes' sharing is the system's own. On POSIX systems it is emulated with
// advisory locks among our own processes: a mode that denies others writing or everything
// takes an exclusive lock when it writes, a shared one when it only reads; deny-none takes
// none. Like the read-only attribute on Windows, a file whose owner has no write permission
// cannot be opened for writing, whoever asks.
#pragma once

#include "platform/file_descriptor.h"
#include "platform/stream.h"
#include "platform/wide_string.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vorlune::platform {

// Open modes: access in bits 0-1, sharing in bits 4-6, or fmCreate.
constexpr std::uint16_t fmCreate = 0xFFFF; // created anew, read and write, no sharing; a
                                           // link at the name is never followed
constexpr std::uint16_t fmOpenRead = 0x00;
constexpr std::uint16_t fmOpenWrite = 0x01;
constexpr std::uint16_t fmOpenReadWrite = 0x02;
constexpr std::uint16_t fmShareCompat = 0x00;
constexpr std::uint16_t fmShareExclusive = 0x10;
constexpr std::uint16_t fmShareDenyWrite = 0x20;
constexpr std::uint16_t fmShareDenyRead = 0x30;
constexpr std::uint16_t fmShareDenyNone = 0x40;

// What an open file is, told by the file itself rather than by a name that may since lead
// elsewhere.
struct TFileIdentity {
  std::uint64_t Device = 0; // the file system that holds it (the volume's serial on Windows)
  std::uint64_t Number = 0; // the file within it (the inode; the file index on Windows)
  std::uint32_t Owner = 0;  // the owner's user id (0 on Windows, which has none)
  std::uint32_t Mode = 0;   // Unix st_mode (derived from the attributes on Windows)
  // When the file was made, in the system's own units; 0 where the file system does not keep
  // it. Compared only for equality: a file deleted and made anew may get the same number.
  std::int64_t BirthTime = 0;
};

// The errno value of the last write of this thread that stopped short because the medium
// was full or the file could not grow (0 before any): why a disk-full event was raised.
int LastShortWriteError();

class TFileStream : public TStream {
public:
  // Opens or creates `fileName` in `mode`; raises EOSError with the path and the system's
  // message when that fails (also when another of our processes holds a conflicting lock).
  TFileStream(const WideString& fileName, std::uint16_t mode);
  ~TFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;
  void Flush() override;
  // Give the open file its last-write time, its Unix mode as it stands, or the Windows bits
  // (read-only clears or restores the write permissions), through the file itself, never
  // through a name that could lead elsewhere; false when the system refuses.
  bool SetLastWriteTime(std::int64_t unixTime);
  bool SetMode(std::uint32_t mode);
  bool SetAttributes(std::uint32_t attributes);

  const WideString& FileName() const { return fileName_; }
  std::uint16_t Mode() const { return mode_; }
  // What the open file is. Raises EOSError.
  TFileIdentity Identity() const;
  // Gives the open file the permissions of the Unix mode `mode` (on Windows: read-only when
  // the owner may not write). Raises EOSError.
  void SetPermissions(std::uint32_t mode);

protected:
  // Raises EOSError with the path and the system's reason (a full disk, the file size limit).
  [[noreturn]] void ShortWriteFailed() override;

private:
  std::int64_t ReadDirect(void* buffer, std::int64_t count);
  // A read-only file is read at the reader's position, never moving the file's own: readers
  // on other threads' streams and seeks cost no system call.
  std::int64_t ReadBuffered(char* buffer, std::int64_t count);
  std::int64_t TakeBuffered(char* buffer, std::int64_t count);
  // Reads `count` bytes at the reader's position straight into `buffer`, and the bytes that
  // follow them into the read buffer.
  std::int64_t ReadPast(char* buffer, std::int64_t count);
  std::int64_t SeekBuffered(std::int64_t offset, TSeekOrigin origin);
  // A stream on a file just created and opened, which no one else can hold yet.
  TFileStream(const WideString& fileName, std::uint16_t mode, TFileDescriptor fd);
  friend std::unique_ptr<TFileStream> CreateTempFileBeside(const WideString& target);
  friend class TDirectoryHandle;
  friend std::unique_ptr<TFileStream> CreateNewFile(const WideString& fileName, std::uint32_t mode);
  friend std::unique_ptr<TFileStream> OpenRegularFile(const WideString& fileName,
                                                      std::uint16_t mode);
  friend std::unique_ptr<TFileStream> OpenSameFile(const WideString& fileName, std::uint16_t mode,
                                                   const TFileIdentity& identity);

  WideString fileName_;
  std::uint16_t mode_;
  TFileDescriptor fd_;
  // A file opened for reading only is read through a buffer, so that a run of small records
  // (the headers of an archive) costs one system call, and seeks cost none. The buffer holds
  // the bytes from `bufferAt_` on, wherever the reader goes.
  bool readOnly_;
  std::vector<char> readBuffer_;
  std::int64_t bufferAt_ = 0; // where in the file the buffer's bytes start
  std::size_t readEnd_ = 0;   // bytes the buffer holds
  std::int64_t position_ = 0; // where the stream is (with a read-only file, the reader)
};

// A new file in `directory` (the system's temporary directory when empty), open for reading
// and writing, that goes with the stream: its name is removed as soon as it is open (on
// Windows when the stream closes, or the process ends, however it ends).
std::unique_ptr<TFileStream> CreateUnnamedTempFile(const WideString& directory);
// A new empty file with a unique name in the directory of `target` (a hidden one on POSIX
// systems), with the permissions of any new file there, open for reading and writing: where
// `target` is written before it takes the target's name. Raises EOSError.
std::unique_ptr<TFileStream> CreateTempFileBeside(const WideString& target);
// Creates `fileName` as a new file with the permissions of `mode` (the umask aside), open for
// reading and writing and held as fmShareExclusive holds a file. Whatever has the name already,
// a link that leads nowhere too, is neither followed nor opened: the name taken fails with
// EEXIST. Raises EOSError.
std::unique_ptr<TFileStream> CreateNewFile(const WideString& fileName, std::uint32_t mode);
// Opens `fileName` in `mode` as TFileStream does, but only when the name itself is a regular
// file: a final link is not followed (ELOOP), a directory is refused (EISDIR), and a FIFO or a
// device is refused (ENXIO) without waiting for a peer or reading from it. Raises EOSError.
std::unique_ptr<TFileStream> OpenRegularFile(const WideString& fileName, std::uint16_t mode);
// Opens `fileName` in `mode` as TFileStream does, but only while it is the file `identity`
// describes (device and file number), told before any lock is taken; nothing when the name
// now leads to another file. Raises EOSError.
std::unique_ptr<TFileStream> OpenSameFile(const WideString& fileName, std::uint16_t mode,
                                          const TFileIdentity& identity);

} // namespace vorlune::platform
