// The disk search behind AddFiles: walks directories, filters what it finds by mask,
// attributes and exclusion masks, and queues each accepted file or directory at once as a
// pending catalogue item.
#pragma once

#include "archiver/container/archive_context.h"
#include "archiver/container/dir_array.h"
#include "platform/filesystem.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vorlune {

class TDiskSearch {
public:
  // `attributes` filters what is found (Windows attribute bits); a found entry matching any
  // of `exclusions` is left out.
  TDiskSearch(TArchiveContext& archiver, std::int32_t attributes, TWideStrings exclusions);

  // Searches each mask in turn below the archiver's BaseDir, under SearchLock, with the
  // effective base directory set to BaseDir for the search and put back afterwards.
  // Exceptions of the file system and of event handlers end the search and pass on. A
  // directory that exists but cannot be listed goes to OnProcessFileFailure (poAdd): Retry
  // tries again, Ignore leaves it out, Abort ends the search.
  void SearchFiles(const TWideStrings& masks, bool recurse);
  // A directory that could not be listed was answered Abort: nothing of the search may be
  // written.
  bool Aborted() const { return aborted_; }

private:
  // The directories that one listing of `DirPath` ("dir/" as the mask wrote it) showed.
  struct TListing {
    WideString DirPath;
    std::vector<platform::TSearchRec> Directories;
  };

  bool CanList(const WideString& directory);
  void SearchDirectory(const WideString& dir, const WideString& rootDir, const WideString& mask,
                       bool recurse);
  // `listed`: the directories of a listing made already, taken when it is of the same path.
  void SearchSubdirectories(const WideString& dir, const WideString& rootDir,
                            const WideString& mask, const WideString& fullMask, bool plainRelative,
                            bool recurse, const TListing* listed);
  std::vector<platform::TSearchRec> ListDirectories(const WideString& dirPath) const;
  // The absolute form of a directory that the search lists, with a trailing delimiter.
  WideString ResolvedDirectory(const WideString& dirPath) const;
  // `directory`: where the entry was found, as ResolvedDirectory gives it.
  bool AcceptFound(const platform::TSearchRec& entry, const WideString& directory,
                   const WideString& rootDir);
  void QueueFoundFile(const WideString& path, const WideString& rootDir,
                      const platform::TSearchRec& entry);
  std::int32_t QueueFile(const WideString& path, const WideString& rootDir);
  std::int32_t ExistingItem(const WideString& name) const;
  bool TakenInThisBatch(const TDirItem& existing, const WideString& path, const WideString& name);
  bool ReplacesExisting(const TDirItem& existing, const WideString& path, WideString& name);
  void InitItemFromFile(std::int32_t index, const WideString& path);
  bool Excluded(const WideString& path, bool isDirectory) const;
  bool FollowLinks() const;
  // Whether `path` is a link that is archived as a link.
  bool KeptAsLink(const WideString& path) const;
  // A directory to archive as one: a link to a directory kept as a link is none.
  bool IsDirectory(const WideString& path) const;
  std::uint32_t AttributesOf(const WideString& path) const;

  // What a path is, itself and through a final link.
  struct TPathStatus {
    std::optional<platform::TFileInfo> self;
    std::optional<platform::TFileInfo> target;
  };
  // The status of `path` while one file is queued: what the listing saw of it, or for a
  // link, asked of the system once; the questions above would otherwise ask it eight times.
  const TPathStatus& StatusOf(const WideString& path) const;

  TArchiveContext& archiver_;
  TVZDirArray& items_;
  std::uint32_t attributes_;
  TWideStrings exclusions_;
  bool aborted_ = false;
  bool followingNamed_ = false; // a file named on its own is being looked up
  mutable std::optional<std::pair<WideString, TPathStatus>> queuedStatus_;
};

} // namespace vorlune
