// The calls on an open file that differ between systems. TFileStream builds its buffering,
// positions and errors on them; each system has its own source file.
#pragma once

#include "platform/file_descriptor.h"
#include "platform/file_stream.h"
#include "platform/stream.h"
#include "platform/wide_string.h"

#include <cstdint>

namespace vorlune::platform::native {

// Opens `path` as the open mode `mode` asks, sharing it as the mode allows; raises EOSError
// with the path and the system's reason.
TFileDescriptor OpenFile(const WideString& path, std::uint16_t mode);
// Reads at most `count` bytes at the file's position; 0 at its end. Raises EOSError.
std::int64_t ReadSome(const TFileDescriptor& file, void* buffer, std::int64_t count,
                      const WideString& path);
// Reads at most `count` bytes at `offset` into `buffer` and, once that is full, at most
// `aheadCount` more into `ahead` (none when null), leaving the file's position alone; the
// bytes read into both, 0 at the end. Raises EOSError.
std::int64_t ReadSomeAt(const TFileDescriptor& file, void* buffer, std::int64_t count, void* ahead,
                        std::int64_t aheadCount, std::int64_t offset, const WideString& path);
// Writes at most `count` bytes at the file's position and returns how many it wrote; 0 when
// the medium is full or the file cannot grow, with the reason noted for
// LastShortWriteError. Raises EOSError for any other failure.
std::int64_t WriteSome(const TFileDescriptor& file, const void* buffer, std::int64_t count,
                       const WideString& path);
// Moves the file's position; returns the new one. Raises EOSError.
std::int64_t SeekFile(const TFileDescriptor& file, std::int64_t offset, TSeekOrigin origin,
                      const WideString& path);
std::int64_t FileSize(const TFileDescriptor& file, const WideString& path);
void TruncateFile(const TFileDescriptor& file, std::int64_t size, const WideString& path);
// Makes what was written durable. Raises EOSError.
void SyncFile(const TFileDescriptor& file, const WideString& path);
// What the open file is; raises EOSError.
TFileIdentity IdentityOf(const TFileDescriptor& file, const WideString& path);
// Gives the open file the permissions of `mode`; raises EOSError.
void SetPermissionsOf(const TFileDescriptor& file, std::uint32_t mode, const WideString& path);

// Set the file's last-write time, its Unix mode, or its Windows bits; false when the system
// refuses.
bool SetLastWriteTime(const TFileDescriptor& file, std::int64_t unixTime, const WideString& path);
bool SetMode(const TFileDescriptor& file, std::uint32_t mode, const WideString& path);
bool SetAttributes(const TFileDescriptor& file, std::uint32_t attributes, const WideString& path);

// Notes why a write stopped short, for LastShortWriteError.
void NoteShortWrite(int errorNumber);

} // namespace vorlune::platform::native
