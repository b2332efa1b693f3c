// The file system as the archiver sees it: Windows attributes (the system's own on Windows,
// derived from stat elsewhere), the find-first/find-next enumeration, and the file
// operations it needs.
#pragma once

#include "platform/file_descriptor.h"
#include "platform/wide_string.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vorlune::platform {

// Windows attribute bits. The platform derives directory, archive (regular file), read-only
// (the owner may not write) and hidden (the name starts with '.'); it never sets faNormal.
constexpr std::uint32_t faReadOnly = 0x01;
constexpr std::uint32_t faHidden = 0x02;
constexpr std::uint32_t faSysFile = 0x04;
constexpr std::uint32_t faVolumeID = 0x08;
constexpr std::uint32_t faDirectory = 0x10;
constexpr std::uint32_t faArchive = 0x20;
constexpr std::uint32_t faNormal = 0x80;
constexpr std::uint32_t faAnyFile = 0x3F;
constexpr std::uint32_t faInvalid = 0xFFFFFFFF;

// External attributes of an archive entry made on this platform: the Windows bits in the low
// 16 bits with the marker 0x8000, the Unix mode in the high 16 bits.
constexpr std::uint32_t UnixModeMarker = 0x8000;
std::uint32_t ExternalAttributes(std::uint32_t attributes, std::uint32_t unixMode);

// The file type in a Unix mode, as TFileInfo and archives carry it.
constexpr std::uint32_t UnixTypeMask = 0170000;
constexpr bool IsRegularMode(std::uint32_t mode) {
  return (mode & UnixTypeMask) == 0100000;
}
constexpr bool IsDirectoryMode(std::uint32_t mode) {
  return (mode & UnixTypeMask) == 0040000;
}
constexpr bool IsLinkMode(std::uint32_t mode) {
  return (mode & UnixTypeMask) == 0120000;
}

struct TFileInfo {
  std::uint32_t Attr = 0;         // Windows bits as above
  std::uint32_t Mode = 0;         // Unix st_mode
  std::int64_t Size = 0;          // bytes; 0 for a directory
  std::int64_t LastWriteTime = 0; // seconds since 1970-01-01 UTC
};

// What `path` is, following a final link; nothing when it does not exist.
std::optional<TFileInfo> GetFileInfo(const WideString& path);
// What `path` itself is, a final link not followed (its Mode then says S_IFLNK); nothing
// when it does not exist.
std::optional<TFileInfo> GetLinkInfo(const WideString& path);
// The target of the symbolic link `path`, as the link holds it; nothing when it is no link.
std::optional<std::string> ReadLinkTarget(const WideString& path);
// Puts a symbolic link to `target` in the place of `path`, replacing a file or link of that
// name in one step; raises EOSError with the path.
void ReplaceWithLink(const std::string& target, const WideString& path);
// The Windows attributes of `path`, faInvalid when it does not exist.
std::uint32_t FileAttributes(const WideString& path);
bool FileExists(const WideString& path); // an existing entry that is not a directory
// Why `path` cannot be opened for reading, in the system's words ("No such file or
// directory"); empty when it can (a directory when it can be listed).
std::string ReadProblem(const WideString& path);
bool DirectoryExists(const WideString& path);

// One entry of an enumeration.
struct TSearchRec {
  WideString Name; // name within its directory
  std::uint32_t Attr = 0;
  std::uint32_t Mode = 0;
  std::int64_t Size = 0;
  std::int64_t LastWriteTime = 0;
  bool IsLink = false; // a symbolic link; the other fields describe its target
};

// Whether an entry with `entryAttributes` passes a search that asked for `requested`: its
// hidden, system, volume and directory bits must all be asked for.
bool IsWanted(std::uint32_t entryAttributes, std::uint32_t requested);

// Enumerates the entries of a directory whose names match the last component of a mask,
// in the order the file system gives them; "." and ".." come first where the mask matches
// them, as on Windows. Matching ignores letter case; "*" runs over any characters and "?"
// takes one; "*.*" takes every name. An entry with hidden, system or directory bits that the
// requested attributes lack is skipped. The handle is closed by FindClose or the destructor.
class TFileFinder {
public:
  TFileFinder() = default;
  ~TFileFinder();
  TFileFinder(const TFileFinder&) = delete;
  TFileFinder& operator=(const TFileFinder&) = delete;

  // Starts a search; false when nothing matches or the directory cannot be read.
  bool FindFirst(const WideString& mask, std::uint32_t attributes, TSearchRec& rec);
  bool FindNext(TSearchRec& rec);
  void FindClose();

private:
  bool Advance(TSearchRec& rec);

  void* dir_ = nullptr; // the system's search: a DIR*, or the state of a FindFirstFileExW
  WideString directory_;
  WideString pattern_;
  std::uint32_t attributes_ = 0;
  int dots_ = 0; // "." and ".." still to report
};

WideString GetCurrentDir();
bool SetCurrentDir(const WideString& path);
bool CreateDir(const WideString& path);
// Creates `path` and every missing parent; true when it exists afterwards as a directory.
bool ForceDirectories(const WideString& path);
// The same, raising EOSError with the level that could not be made and the system's reason
// (a file in the way is "Not a directory").
void MakeDirectories(const WideString& path);
bool DeleteFile(const WideString& path);
bool RemoveDir(const WideString& path);
// Renames or moves; an existing target is not replaced.
bool RenameFile(const WideString& oldName, const WideString& newName);
// Puts `source` in the place of `target` in one step, replacing it, and makes the change of
// the directory durable; raises EOSError with the target's path when either fails.
void ReplaceFile(const WideString& source, const WideString& target);
// Makes the creation, renaming or deletion of `path` durable: flushes the directory that
// holds it; raises EOSError with the directory's path.
void FlushDirectoryOf(const WideString& path);
// Renames `source` to `target` in one step, replacing a file of that name; raises EOSError
// with the target's path.
void RenameReplacing(const WideString& source, const WideString& target);
// Deletes `path` unless another process holds it open with a lock (a file being written);
// true when it was deleted.
bool DeleteFileIfUnused(const WideString& path);
bool SetFileLastWriteTime(const WideString& path, std::int64_t unixTime);
// Applies the Windows bits: read-only clears or restores the write permissions.
bool SetFileAttributes(const WideString& path, std::uint32_t attributes);
// Applies a Unix mode as it stands.
bool SetFileMode(const WideString& path, std::uint32_t mode);

// `path` when it exists; otherwise the file beside it whose name differs only in letter case
// (the first in name order when there are several); otherwise `path` unchanged. Archives
// made on file systems that ignore case may name their parts DATA.Z01 or data.Z01.
WideString ExistingFileName(const WideString& path);

// Free bytes for unprivileged users on the file system that holds `path` (a file that need
// not exist, or a directory); -1 when that cannot be told.
std::int64_t DiskFree(const WideString& path);
// The largest file this process may write, in bytes (its file size limit); -1 for none.
std::int64_t FileSizeLimit();
// Tests replace the answer of DiskFree, as no disk of a given size exists here; an empty
// function restores the system's.
void SetDiskFreeProbe(std::function<std::int64_t(const WideString&)> probe);

// Whether `path` lies on a floppy disk: its block device is a floppy drive.
bool IsFloppyDrive(const WideString& path);
// Whether `path` lies on a removable medium: a floppy, or a block device whose removable
// flag is set.
bool IsRemovableDrive(const WideString& path);
// Tests replace the answers of IsFloppyDrive and of the removable flag; an empty function
// restores the system's.
void SetFloppyDriveProbe(std::function<bool(const WideString&)> probe);
void SetRemovableDriveProbe(std::function<bool(const WideString&)> probe);

// Gives the volume that holds `path` the label `label`; false where the system cannot (POSIX
// systems offer no call for it) or refuses.
bool LabelVolume(const WideString& path, const WideString& label);

// The user id that owns the files this process creates (0 on Windows, which has none).
std::uint32_t EffectiveUserId();

// The system's directory for temporary files: $TMPDIR, else /tmp.
WideString SystemTempDir();
// The folder of the user running the process that keeps the rollback journals of archives
// whose own folder takes no new file: $XDG_STATE_HOME/vorlune/journals (else below
// ~/.local/state; %LOCALAPPDATA%\Vorlune\journals on Windows), made when missing, with
// access for the user alone; made when missing if `make` asks. Empty when there is none that
// the user alone owns and may write.
WideString OwnJournalDirectory(bool make);
// Creates a new empty file, readable by its owner only, named `prefix` plus a unique suffix,
// exclusively, in `directory`
// (the system's temporary directory when empty) and returns its path; raises EOSError.
WideString CreateTempFile(const WideString& directory, const WideString& prefix);
// Creates a new empty file named `stem` plus a unique suffix, exclusively, with `mode` (less
// the umask); returns it open for reading and writing, its path in `path`. Raises EOSError.
TFileDescriptor CreateUniqueFile(const WideString& stem, std::uint32_t mode, WideString& path);

} // namespace vorlune::platform
