// A directory held open, and the chain of them on the way down from a destination: what is
// made below a destination lands in the directories that were checked, whatever another
// process puts in their place meanwhile.
//
// On POSIX systems a handle is a descriptor: names are taken relative to it, no link is
// followed below it, and what it makes is created exclusively. On Windows, where links are
// rare, it holds the directory's path and each operation checks and names the path again.
#pragma once

#include "platform/file_descriptor.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "platform/wide_string.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlune::platform {

class TDirectoryHandle {
public:
  TDirectoryHandle() = default; // holds nothing
  TDirectoryHandle(TDirectoryHandle&& other) noexcept;
  TDirectoryHandle& operator=(TDirectoryHandle&& other) noexcept;
  TDirectoryHandle(const TDirectoryHandle&) = delete;
  TDirectoryHandle& operator=(const TDirectoryHandle&) = delete;

  // The directory `path` (the current directory when empty), links on the way followed, as
  // the caller chose it; one that holds nothing when it is no directory or cannot be opened.
  static TDirectoryHandle Open(const WideString& path);

  bool Valid() const noexcept { return valid_; }
  // The path that the directory had when it was reached, with a trailing separator (empty
  // for the current directory): for messages, never to reach it again.
  const WideString& Path() const noexcept { return path_; }

  // Another handle on the same directory, which stays with it whatever happens to this one;
  // one that holds nothing when the system refuses.
  TDirectoryHandle Duplicate() const;
  // Whether `other` lies on the same file system, so that a rename can move a file from one
  // to the other (on Windows: the same volume, told by the path).
  bool SameFileSystemAs(const TDirectoryHandle& other) const;

  // The subdirectory `name` (one step), made first when it is missing and `create` is set.
  // One that holds nothing when it cannot be made or opened, errno then saying why on POSIX
  // systems; `isLink` tells whether a symbolic link stands at that name, never followed.
  TDirectoryHandle OpenChild(const WideString& name, bool create, bool& isLink) const;

  // What `name` itself is, a link not followed; nothing when it does not exist.
  std::optional<TFileInfo> LinkInfo(const WideString& name) const;
  // What `name` is, a final link followed; nothing when it does not exist.
  std::optional<TFileInfo> FileInfo(const WideString& name) const;
  // A new empty file with a unique hidden name here, created exclusively, open for reading
  // and writing, with the permissions of any new file here. Raises EOSError.
  std::unique_ptr<TFileStream> CreateTempFile() const;
  // Renames `from` to `to` in one step, replacing what stands at `to` (a link is replaced,
  // not followed). Raises EOSError with the path of `to`.
  void Rename(const WideString& from, const WideString& to) const;
  // Renames `from` here to `to` in `target`, as Rename does within one directory. Raises
  // EOSError with the path of `to`.
  void RenameInto(const WideString& from, const TDirectoryHandle& target,
                  const WideString& to) const;
  // Renames `from` to `to` in one step only where nothing stands at `to`; false where
  // something does, or where the file system cannot rename without replacing. Raises
  // EOSError with the path of `to` for any other failure.
  bool RenameNew(const WideString& from, const WideString& to) const;
  // Removes the file or link `name`; true when it is gone.
  bool Delete(const WideString& name) const;
  // Gives the directory `name` the modification time `unixTime` (seconds since 1970 UTC)
  // and, when `mode` is given, those permissions; a link at that name is not followed. False
  // when either cannot be set.
  bool SetDirectoryStamps(const WideString& name, std::int64_t unixTime,
                          std::optional<std::uint32_t> mode) const;
  // Gives the link `name` itself the modification time `unixTime`; false when it cannot.
  bool SetLinkTime(const WideString& name, std::int64_t unixTime) const;
  // Puts a symbolic link to `target` in the place of `name`, replacing a file or link there
  // in one step. Raises EOSError with the path of `name`.
  void ReplaceWithLink(const std::string& target, const WideString& name) const;

private:
  TDirectoryHandle(WideString path, TFileDescriptor fd) noexcept;

  WideString path_;
  TFileDescriptor fd_; // POSIX systems only
  bool valid_ = false;
};

// The directories from a root down to where the files of an extraction go, held from one
// file to the next: consecutive files that share a directory cost no new walk, and a walk
// costs one step per level. Deep chains hold every Stride-th level and the deepest; a way
// back up reopens at most Stride - 1 levels, so a chain holds few descriptors however deep.
class TDirectoryChain {
public:
  static constexpr std::size_t Stride = 16;

  struct TDescent {
    const TDirectoryHandle* Directory = nullptr; // nullptr when the way is blocked
    WideString Link;   // the path of the step that is a symbolic link, when that blocked it
    int Error = 0;     // the system's error number of the step that failed, where it gives one
    WideString Failed; // the path of the step that failed
  };

  // The directory `steps` (single names) below `root`, the root made first with every
  // missing parent and the steps made when `create` is set. The root is opened as named;
  // below it no link is followed. The directory stays valid until the next call or Clear.
  TDescent Descend(const WideString& root, const std::vector<WideString>& steps, bool create);
  // Lets go of every held directory.
  void Clear();

private:
  struct TLevel {
    WideString Name;
    TDirectoryHandle Handle; // holds nothing for a level let go
  };

  bool OpenRoot(const WideString& root, bool create);
  WideString PathTo(std::size_t depth) const;

  WideString rootPath_;
  TDirectoryHandle root_;
  std::vector<TLevel> levels_; // levels_[i] is the directory at depth i + 1
};

} // namespace vorlune::platform
