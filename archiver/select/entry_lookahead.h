// Entries of an extraction or a test run ahead on the archiver's workers. Each worker reads
// the archive on a descriptor of its own and writes an entry under a hidden name in the
// entry's directory, noting its progress instead of raising events. Workers make no
// directory: while an entry's directory is missing, its file waits in the destination. The
// extraction goes on in entry order on its own thread: it raises the events from the notes, as if
// it had decompressed the entry itself, and gives the file its name, or drops it. Where
// nothing stands at the name and no other entry of the run makes it, the worker closes the
// file and names it itself: the extraction then only keeps it, or removes it by that name.
#pragma once

#include "archiver/container/archive_context.h"
#include "archiver/select/entry_decompressor.h"
#include "platform/directory_handle.h"
#include "platform/file_stream.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vorlune {

class TWorkerPool;

// One entry run ahead. The caller's thread waits on it; what a worker made becomes the
// caller's only when the entry says it is ready.
class TAheadEntry {
public:
  // Waits until the worker has made the entry's hidden file. The directory that holds it;
  // null when none was made (the caller then makes it itself and meets any failure as it
  // stands).
  const platform::TDirectoryHandle* AwaitFile();
  // Whether that directory is the entry's own rather than the destination.
  bool InPlace() const { return inPlace_; }
  // Whether the worker gave the complete file the entry's name, which nothing held in its
  // directory then, and closed it (only for an entry whose name no other entry of the run
  // makes). Waits for the worker; false at once for an entry whose progress is told as it
  // comes. Whoever drops the file then removes it by that name.
  bool NamedByWorker();
  // Calls `report` with each progress note as it comes, until the entry ends (true) or
  // `report` returns false (false).
  bool Replay(const std::function<bool(std::uint64_t)>& report);
  // After a whole Replay: raises what the decompression raised.
  void RethrowFailure() const;
  // The hidden file's name, and the file itself after a whole Replay (null for a test, or
  // when NamedByWorker), given the entry's time and attributes when it was complete.
  const WideString& PartialName() const { return partial_; }
  std::unique_ptr<platform::TFileStream> TakeFile();
  // Stops the entry; its hidden file, unless taken, is removed by whoever finishes last.
  void Abandon();

private:
  friend class TEntryLookahead;

  // Worker side.
  void Prepared(std::shared_ptr<const platform::TDirectoryHandle> directory, bool inPlace,
                std::unique_ptr<platform::TFileStream> file);
  bool Note(std::uint64_t fileDone);
  bool Abandoned() const;
  // `freeName`: the file is complete and nothing stands at that name; unless abandoned, it
  // is closed and given the name.
  void Finish(std::exception_ptr failure, const WideString* freeName = nullptr);
  void Wake();
  void DropFile(); // the mutex held
  // Gives a file that has its name its hidden name back (caller's).
  void Unplace();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool prepared_ = false;
  bool done_ = false;
  bool abandoned_ = false;
  bool live_ = false; // each change is told at once, not at the end of the batch (set first)
  std::vector<std::uint64_t> notes_;
  std::exception_ptr failure_;
  std::shared_ptr<const platform::TDirectoryHandle> directory_;
  bool inPlace_ = false;
  bool named_ = false;  // the worker gave the file its name
  bool placed_ = false; // the file has that name still (see Recall)
  WideString name_;
  std::unique_ptr<platform::TFileStream> file_;
  WideString partial_;
};

class TEntryLookahead {
public:
  // Gives a complete file the entry's time and attributes.
  using TStamp = std::function<void(platform::TFileStream& file, const TDirItem& item)>;

  // Each worker opens the archive `archiveName` again, while it is the file `identity`. For
  // a test, `destination` is empty.
  TEntryLookahead(TArchiveContext& archiver, TWorkerPool& pool, TVZProcessOperation operation,
                  WideString destination, WideString archiveName,
                  const platform::TFileIdentity& identity, TStamp stamp);
  // Stops.
  ~TEntryLookahead();
  TEntryLookahead(const TEntryLookahead&) = delete;
  TEntryLookahead& operator=(const TEntryLookahead&) = delete;

  // A catalogue item to run ahead; an extracted one goes to the directory `Steps` below the
  // destination (shared by the entries of one directory).
  struct TAheadItem {
    std::int32_t Index = 0;
    std::shared_ptr<const std::vector<WideString>> Steps;
    // No other entry of the run makes a file, link or directory of the entry's name, which
    // is the last part of its stored name.
    bool Sole = false;
    // The file is flushed before it is closed (a removable drive).
    bool Flush = false;
  };
  // Runs `batch` ahead on one worker, in its order: small entries that lie together in the
  // archive are read together.
  void Submit(std::vector<TAheadItem> batch);
  // The entry `index` run ahead, now the caller's; null when it was not.
  std::shared_ptr<TAheadEntry> Take(std::int32_t index);
  // Abandons the entries before `index` that nobody took.
  void DropBefore(std::int32_t index);
  // Where the extracted entries go.
  const WideString& Destination() const { return destination_; }
  // From now on every file is left open to the caller, whatever stands at its name; the
  // files of entries not taken yet that have their names get their hidden ones back (a name
  // that a handler chose may be one of them).
  void Recall();
  // Stops every entry not taken and waits for the workers: when it returns, no worker holds
  // anything of this run and no hidden file of an entry not taken is left.
  void Stop();

private:
  // What one worker reads and decompresses with, kept from entry to entry.
  struct TReader : TProgressNotes {
    TReader(TEntryLookahead& owner, TArchiveContext& archiver,
            std::unique_ptr<platform::TFileStream> archive);
    bool Note(std::uint64_t fileDone) override;
    bool Stopped() const override;

    TEntryLookahead& Owner;
    std::unique_ptr<platform::TFileStream> Archive;
    TExtractionProgress Progress;
    TEntryDecompressor Decompressor;
    platform::TDirectoryChain Directories;
    // The directory of the last entry, while the next one shares it.
    std::shared_ptr<const std::vector<WideString>> HeldSteps;
    std::shared_ptr<const platform::TDirectoryHandle> Held;
    TAheadEntry* Current = nullptr;
  };

  void RunBatch(const std::vector<TAheadItem>& batch,
                const std::vector<std::shared_ptr<TAheadEntry>>& entries);
  void Run(TReader& reader, const TAheadItem& item, TAheadEntry& entry);
  // The directory `steps` below the destination, or while that is missing the destination
  // (`inPlace` false); null when neither can be reached.
  std::shared_ptr<const platform::TDirectoryHandle>
  ReachDirectory(TReader& reader, const std::shared_ptr<const std::vector<WideString>>& steps,
                 bool& inPlace);
  // Flushes the complete file of `item` when asked, so that it may be closed and named here
  // if its name is free; false when the flush failed.
  bool FlushIfAsked(const TAheadItem& item, platform::TFileStream& file);
  // Decompresses entry `index` into `output`; what it raised, or nothing.
  std::exception_ptr Decompress(TReader& reader, std::int32_t index, platform::TStream& output);
  TReader* AcquireReader();
  void ReleaseReader(TReader* reader);

  TArchiveContext& archiver_;
  TWorkerPool& pool_;
  const TVZProcessOperation operation_;
  const WideString destination_;
  const TStamp stamp_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keepFilesOpen_{false};
  std::map<std::int32_t, std::shared_ptr<TAheadEntry>> pending_; // the caller's thread only

  const WideString archiveName_;
  const platform::TFileIdentity identity_;
  std::mutex mutex_; // guards what follows
  std::condition_variable idle_;
  int running_ = 0;
  std::vector<std::unique_ptr<TReader>> readers_;
  std::vector<TReader*> freeReaders_;
  std::size_t opening_ = 0; // readers being made
  std::condition_variable readerFreed_;
};

} // namespace vorlune
