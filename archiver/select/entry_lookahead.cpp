#include "archiver/select/entry_lookahead.h"

#include "archiver/write/worker_pool.h"
#include "platform/paths.h"

namespace vorlune {

namespace {

// Takes the bytes of a tested entry and keeps none.
class TNullStream : public platform::TStream {
public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    size_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return size_; }
  void SetSize(std::int64_t size) override { size_ = size; }

private:
  std::int64_t size_ = 0;
};

} // namespace

const platform::TDirectoryHandle* TAheadEntry::AwaitDirectory() {
  {
    std::lock_guard lock(mutex_);
    claimed_ = true;
  }
  WakeWorkers();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return prepared_ || done_; });
  return partial_.empty() ? nullptr : &directory_;
}

bool TAheadEntry::Replay(const std::function<bool(std::uint64_t)>& report) {
  std::size_t next = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return next < notes_.size() || done_; });
    while (next < notes_.size()) {
      const std::uint64_t fileDone = notes_[next++];
      lock.unlock();
      const bool goOn = report(fileDone);
      lock.lock();
      if (!goOn)
        return false;
    }
    if (done_)
      return true;
  }
}

void TAheadEntry::RethrowFailure() const {
  std::lock_guard lock(mutex_);
  if (failure_)
    std::rethrow_exception(failure_);
}

std::unique_ptr<platform::TFileStream> TAheadEntry::TakeFile() {
  std::lock_guard lock(mutex_);
  partial_.clear();
  return std::move(file_);
}

void TAheadEntry::Abandon() {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_)
      return;
    abandoned_ = true;
    if (done_)
      DropFile();
  }
  WakeWorkers();
}

void TAheadEntry::WakeWorkers() {
  { std::lock_guard lock(*wakeMutex_); }
  wake_->notify_all();
}

void TAheadEntry::Prepared(platform::TDirectoryHandle directory,
                           std::unique_ptr<platform::TFileStream> file) {
  {
    std::lock_guard lock(mutex_);
    directory_ = std::move(directory);
    if (file)
      partial_ = platform::ExtractFileName(file->FileName());
    file_ = std::move(file);
    prepared_ = true;
  }
  changed_.notify_all();
}

bool TAheadEntry::Note(std::uint64_t fileDone) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_)
      return false;
    notes_.push_back(fileDone);
  }
  changed_.notify_all();
  return true;
}

bool TAheadEntry::Abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

bool TAheadEntry::Claimed() const {
  std::lock_guard lock(mutex_);
  return claimed_ || abandoned_;
}

void TAheadEntry::Finish(std::exception_ptr failure) {
  {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
    done_ = true;
    if (abandoned_)
      DropFile();
  }
  changed_.notify_all();
}

void TAheadEntry::DropFile() {
  file_.reset();
  if (!partial_.empty() && directory_.Valid())
    directory_.Delete(partial_);
  partial_.clear();
}

TEntryLookahead::TReader::TReader(TEntryLookahead& owner, TArchiveContext& archiver,
                                  std::unique_ptr<platform::TFileStream> archive)
    : Owner(owner), Archive(std::move(archive)), Decompressor(archiver, Progress, *Archive, *this) {
}

bool TEntryLookahead::TReader::Note(std::uint64_t fileDone) {
  return !Owner.stopping_ && Current->Note(fileDone);
}

bool TEntryLookahead::TReader::Stopped() const {
  return Owner.stopping_ || Current->Abandoned();
}

TEntryLookahead::TEntryLookahead(TArchiveContext& archiver, TWorkerPool& pool,
                                 TVZProcessOperation operation, WideString destination,
                                 WideString archiveName, const platform::TFileIdentity& identity)
    : archiver_(archiver), pool_(pool), operation_(operation), destination_(std::move(destination)),
      archiveName_(std::move(archiveName)), identity_(identity) {}

TEntryLookahead::~TEntryLookahead() {
  Stop();
}

void TEntryLookahead::Submit(std::int32_t index, std::vector<WideString> steps) {
  auto entry = std::make_shared<TAheadEntry>();
  entry->wakeMutex_ = &waitMutex_;
  entry->wake_ = &directoriesChanged_;
  pending_.emplace(index, entry);
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  pool_.Submit([this, index, steps = std::move(steps), entry] {
    Run(index, steps, *entry);
    std::lock_guard lock(mutex_);
    if (--running_ == 0)
      idle_.notify_all();
  });
}

std::shared_ptr<TAheadEntry> TEntryLookahead::Take(std::int32_t index) {
  const auto found = pending_.find(index);
  if (found == pending_.end())
    return nullptr;
  std::shared_ptr<TAheadEntry> entry = std::move(found->second);
  pending_.erase(found);
  return entry;
}

void TEntryLookahead::DropBefore(std::int32_t index) {
  while (!pending_.empty() && pending_.begin()->first < index) {
    pending_.begin()->second->Abandon();
    pending_.erase(pending_.begin());
  }
}

void TEntryLookahead::DirectoriesMade() {
  {
    std::lock_guard lock(waitMutex_);
    ++directoryGeneration_;
  }
  directoriesChanged_.notify_all();
}

void TEntryLookahead::Stop() {
  stopping_ = true;
  for (auto& [index, entry] : pending_)
    entry->Abandon();
  pending_.clear();
  { std::lock_guard lock(waitMutex_); }
  directoriesChanged_.notify_all();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

void TEntryLookahead::Run(std::int32_t index, const std::vector<WideString>& steps,
                          TAheadEntry& entry) {
  TReader* reader = stopping_ || entry.Abandoned() ? nullptr : AcquireReader();
  if (!reader) {
    entry.Finish(nullptr);
    return;
  }
  reader->Current = &entry;
  if (operation_ == poTest) {
    TNullStream sink;
    entry.Finish(Decompress(*reader, index, sink));
    ReleaseReader(reader);
    return;
  }
  platform::TDirectoryHandle directory = AwaitDirectory(*reader, steps, entry);
  std::unique_ptr<platform::TFileStream> file;
  if (directory.Valid()) {
    try {
      file = directory.CreateTempFile();
    } catch (const platform::Exception&) {
      // The caller makes it again and says why it cannot.
    }
  }
  platform::TFileStream* output = file.get();
  entry.Prepared(std::move(directory), std::move(file));
  entry.Finish(output ? Decompress(*reader, index, *output) : nullptr);
  ReleaseReader(reader);
}

platform::TDirectoryHandle TEntryLookahead::AwaitDirectory(TReader& reader,
                                                           const std::vector<WideString>& steps,
                                                           TAheadEntry& entry) {
  std::unique_lock lock(waitMutex_);
  for (;;) {
    const std::uint64_t generation = directoryGeneration_;
    lock.unlock();
    const auto descent = reader.Directories.Descend(destination_, steps, false);
    if (descent.Directory)
      return descent.Directory->Duplicate();
    lock.lock();
    // Once the entry's turn has come, the extraction makes the way itself, or says why not.
    if (stopping_ || entry.Claimed())
      return {};
    directoriesChanged_.wait(
        lock, [&] { return directoryGeneration_ != generation || stopping_ || entry.Claimed(); });
  }
}

std::exception_ptr TEntryLookahead::Decompress(TReader& reader, std::int32_t index,
                                               platform::TStream& output) {
  try {
    reader.Decompressor.ExtractEntryToStream(index, output);
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

TEntryLookahead::TReader* TEntryLookahead::AcquireReader() {
  {
    std::lock_guard lock(mutex_);
    if (!freeReaders_.empty()) {
      TReader* reader = freeReaders_.back();
      freeReaders_.pop_back();
      return reader;
    }
  }
  std::unique_ptr<platform::TFileStream> archive;
  try {
    archive = platform::OpenSameFile(archiveName_, platform::fmOpenRead | platform::fmShareDenyNone,
                                     identity_);
  } catch (const platform::Exception&) {
  }
  if (!archive)
    return nullptr;
  auto reader = std::make_unique<TReader>(*this, archiver_, std::move(archive));
  std::lock_guard lock(mutex_);
  readers_.push_back(std::move(reader));
  return readers_.back().get();
}

void TEntryLookahead::ReleaseReader(TReader* reader) {
  reader->Current = nullptr;
  std::lock_guard lock(mutex_);
  freeReaders_.push_back(reader);
}

} // namespace vorlune
