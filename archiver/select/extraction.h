// Extraction: the selected catalogue items written back to disk below a destination, or
// tested: decompressed and checked without writing anything.
#pragma once

#include "archiver/container/archive_context.h"
#include "archiver/container/dir_array.h"
#include "archiver/select/entry_decompressor.h"
#include "archiver/select/entry_lookahead.h"
#include "platform/directory_handle.h"
#include "platform/file_stream.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace vorlune {

class TExtraction {
public:
  explicit TExtraction(TArchiveContext& archiver);

  // Tags the items that the mask, attributes and exclusion mask select.
  void SelectItems(const WideString& mask, std::uint32_t attributes,
                   const WideString& exclusionMask);
  // Runs `operation` (poExtract or poTest) over the tagged items in catalogue order, under
  // SearchLock.
  void ProcessSelectedItems(TVZProcessOperation operation);

private:
  // Entries run ahead on the workers when the archiver has more than one thread and the run
  // allows it (one volume on a file; extraction into made directories, where nobody answers
  // a full disk); null otherwise.
  std::unique_ptr<TEntryLookahead> StartLookahead(TVZProcessOperation operation);
  // Hands out the entries of the window after `index` that can run ahead.
  void HandOut(std::int32_t index, TVZProcessOperation operation);
  // Where the extracted `item` run ahead goes, and how its name may be handled there.
  void DescribeAhead(const TDirItem& item, TEntryLookahead::TAheadItem& ahead);
  bool ProcessItem(std::int32_t index, TVZProcessOperation operation, TVZAction& action);
  void TestItem(std::int32_t index);
  // `base` is the destination of names that are not full paths.
  void ExtractItem(std::int32_t index, WideString name, const WideString& base);
  // The directory `directories` (relative, '/' separated) below `destination`, made with
  // every missing level and held open, refusing a way that passes through a link. With an
  // empty destination `directories` is a full path, taken as it stands.
  const platform::TDirectoryHandle& PrepareDirectory(const WideString& destination,
                                                     std::u16string_view directories);
  // The destination (or, when it is empty, the directory of `path`) as it stands.
  const platform::TDirectoryHandle* OpenedDirectory(const WideString& destination,
                                                    const WideString& path);
  // Makes the link that entry `index` holds at `leaf` in `directory`; `path` names it.
  void ExtractLink(std::int32_t index, const platform::TDirectoryHandle& directory,
                   const WideString& leaf, const WideString& path);
  bool MayReplace(const TDirItem& item, const WideString& name, WideString& path,
                  const platform::TDirectoryHandle& directory, const WideString& leaf);
  // Where a file being written goes: `Partial` becomes `Name` in `Directory`; `Path` names
  // it in messages.
  struct TFinalName {
    const platform::TDirectoryHandle& Directory;
    const platform::TDirectoryHandle& PartialDirectory; // where `Partial` lies
    WideString Partial;
    const WideString& Name;
    const WideString& Path;
    bool Stamped = false; // the file has the entry's time and attributes already
    bool Placed = false;  // a worker gave it its name already: `Partial` is gone
  };
  // Fills `file` through `write` and finishes it as FinishFile does; a failure of the disk
  // names `target`'s path, not the temporary one. `file` is null when a worker closed it.
  void WriteFile(std::unique_ptr<platform::TFileStream> file, const TFinalName& target,
                 const TDirItem& item, std::uint32_t attributes, bool replacing,
                 const std::function<void()>& write);
  // Raises the progress events that `ahead` noted, as if the entry were decompressed here;
  // false when they cancelled.
  bool ReplayProgress(TAheadEntry& ahead, const TDirItem& item);
  // Gives a complete file its stamps and its name, or drops it when it failed or was
  // cancelled. A file that replaces another (`replacing`) is flushed first.
  void FinishFile(std::unique_ptr<platform::TFileStream> file, const TFinalName& target,
                  const TDirItem& item, std::uint32_t attributes, bool replacing, bool failed);
  const WideString& DestinationBase();
  // Keeps the time and permissions of a directory entry for the end of the run, when no
  // file is written into the directory any more.
  void KeepDirectoryStamps(const TDirItem& item, const WideString& destination,
                           const WideString& name, std::uint32_t attributes);
  // Gives the extracted directories their archived times and permissions, deepest first.
  void StampDirectories();

  bool OnRemovableDrive(const WideString& path);

  TArchiveContext& archiver_;
  TVZDirArray& items_;
  TExtractionProgress progress_;
  TEntryDecompressor decompressor_;
  std::unique_ptr<TEntryLookahead> ahead_;
  std::int32_t handedOut_ = 0; // the entries before it were considered for running ahead
  std::map<WideString, bool> removableDirectories_; // asked once per directory
  const std::pair<const WideString, bool>* lastRemovable_ = nullptr;
  // The directory of the last entry handed out, with a trailing '/', and what the entries
  // of that directory share; not for the next one when the name needed folding.
  struct TAheadDirectory {
    WideString Directories;
    std::shared_ptr<const std::vector<WideString>> Steps;
    bool Flush = false;
    bool Reusable = false;
  } aheadDirectory_;
  // Whether a worker's finding that nothing stands at an entry's name still holds when the
  // caller gets to the entry: until a handler chooses a name of its own, which might be it.
  bool nameChecksHold_ = true;
  void StopNameChecks();
  platform::TDirectoryChain directories_; // the way to the last file, held open
  // The directory that PrepareDirectory gave last, while directories_ holds it.
  const platform::TDirectoryHandle* prepared_ = nullptr;
  WideString preparedDestination_;
  WideString preparedDirectories_;
  WideString destinationBaseOf_; // what DestinationBase was made of
  WideString destinationBase_;
  bool destinationBaseKnown_ = false;
  // Files this extraction has written: one replaced again (a name the archive repeats) needs
  // no flush, as it holds nothing of the user's. Kept only for names that more than one
  // file, link or directory of the selected entries has (`sharedLeaves_`, by hash, letter
  // case aside): a file not kept is flushed when replaced, which costs time, never data;
  // keeping every path would cost megabytes.
  std::unordered_set<WideString> written_;
  std::unordered_set<std::size_t> sharedLeaves_;
  // Notes which names the selected entries share, their directories' included.
  void FindSharedNames();
  struct TDirectoryStamps {
    WideString Destination; // empty when Parent is a full path
    WideString Parent;      // '/' separated, below Destination
    WideString Leaf;
    std::int64_t Time = 0;
    std::optional<std::uint32_t> Mode;
  };
  std::vector<TDirectoryStamps> directoryStamps_;
};

} // namespace vorlune
