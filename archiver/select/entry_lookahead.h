// Entries of an extraction or a test run ahead on the archiver's workers. Each worker reads
// the archive on a descriptor of its own and writes an entry under a hidden name in the
// entry's directory, noting its progress instead of raising events. Workers make no
// directory: one that is missing is waited for until the extraction makes it in its turn. The
// extraction goes on in entry order on its own thread: it raises the events from the notes, as if
// it had decompressed the entry itself, and gives the file its name, or drops it.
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
  // Waits until the worker has reached the entry's directory and made its hidden file, or
  // gives up waiting for the directory to be made. The directory when the file was made;
  // null otherwise (the caller then makes them itself and meets any failure as it stands).
  const platform::TDirectoryHandle* AwaitDirectory();
  // Calls `report` with each progress note as it comes, until the entry ends (true) or
  // `report` returns false (false).
  bool Replay(const std::function<bool(std::uint64_t)>& report);
  // After a whole Replay: raises what the decompression raised.
  void RethrowFailure() const;
  // The hidden file's name, and the file itself after a whole Replay (null for a test).
  const WideString& PartialName() const { return partial_; }
  std::unique_ptr<platform::TFileStream> TakeFile();
  // Stops the entry; its hidden file, unless taken, is removed by whoever finishes last.
  void Abandon();

private:
  friend class TEntryLookahead;

  // Worker side.
  void Prepared(platform::TDirectoryHandle directory, std::unique_ptr<platform::TFileStream> file);
  bool Note(std::uint64_t fileDone);
  bool Abandoned() const;
  bool Claimed() const; // the caller waits for it, or let it go
  void WakeWorkers();
  void Finish(std::exception_ptr failure);
  void DropFile(); // the mutex held

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool prepared_ = false;
  bool done_ = false;
  bool abandoned_ = false;
  bool claimed_ = false;
  std::mutex* wakeMutex_ = nullptr; // the lookahead's, for workers that wait for a directory
  std::condition_variable* wake_ = nullptr;
  std::vector<std::uint64_t> notes_;
  std::exception_ptr failure_;
  platform::TDirectoryHandle directory_;
  std::unique_ptr<platform::TFileStream> file_;
  WideString partial_;
};

class TEntryLookahead {
public:
  // Each worker opens the archive `archiveName` again, while it is the file `identity`. For
  // a test, `destination` is empty.
  TEntryLookahead(TArchiveContext& archiver, TWorkerPool& pool, TVZProcessOperation operation,
                  WideString destination, WideString archiveName,
                  const platform::TFileIdentity& identity);
  // Stops.
  ~TEntryLookahead();
  TEntryLookahead(const TEntryLookahead&) = delete;
  TEntryLookahead& operator=(const TEntryLookahead&) = delete;

  // Runs catalogue item `index` ahead; an extracted one goes to the directory `steps` below
  // the destination.
  void Submit(std::int32_t index, std::vector<WideString> steps);
  // The entry `index` run ahead, now the caller's; null when it was not.
  std::shared_ptr<TAheadEntry> Take(std::int32_t index);
  // Abandons the entries before `index` that nobody took.
  void DropBefore(std::int32_t index);
  // Tells the workers that wait for a directory that the caller made directories.
  void DirectoriesMade();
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
    TAheadEntry* Current = nullptr;
  };

  void Run(std::int32_t index, const std::vector<WideString>& steps, TAheadEntry& entry);
  // The directory `steps` below the destination, waited for while it is missing; one that
  // holds nothing when the wait ended without it.
  platform::TDirectoryHandle AwaitDirectory(TReader& reader, const std::vector<WideString>& steps,
                                            TAheadEntry& entry);
  // Decompresses entry `index` into `output`; what it raised, or nothing.
  std::exception_ptr Decompress(TReader& reader, std::int32_t index, platform::TStream& output);
  TReader* AcquireReader();
  void ReleaseReader(TReader* reader);

  TArchiveContext& archiver_;
  TWorkerPool& pool_;
  const TVZProcessOperation operation_;
  const WideString destination_;
  std::atomic<bool> stopping_{false};
  std::map<std::int32_t, std::shared_ptr<TAheadEntry>> pending_; // the caller's thread only

  const WideString archiveName_;
  const platform::TFileIdentity identity_;
  std::mutex mutex_; // guards what follows
  std::condition_variable idle_;
  int running_ = 0;
  std::vector<std::unique_ptr<TReader>> readers_;
  std::vector<TReader*> freeReaders_;

  std::mutex waitMutex_; // guards directoryGeneration_
  std::condition_variable directoriesChanged_;
  std::uint64_t directoryGeneration_ = 0;
};

} // namespace vorlune
