#include "archiver/select/entry_lookahead.h"

#include "archiver/container/dir_manager.h"
#include "archiver/select/discard_stream.h"
#include "archiver/write/worker_pool.h"
#include "platform/paths.h"

namespace vorlune {

namespace {

// An entry this large tells the caller of each step as it comes, so that its progress shows
// while it is written.
constexpr std::uint64_t LiveEntrySize = 1 << 20;

// Readers at work at once, whatever the thread count: their buffers bound the memory an
// extraction takes beside its catalogue.
constexpr std::size_t MaxReaders = 4;

} // namespace

void TAheadEntry::Wake() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

const platform::TDirectoryHandle* TAheadEntry::AwaitFile() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return prepared_ || done_; });
  return partial_.empty() ? nullptr : directory_.get();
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

bool TAheadEntry::NamedByWorker() {
  std::unique_lock lock(mutex_);
  if (live_)
    return false;
  changed_.wait(lock, [this] { return done_; });
  return named_;
}

void TAheadEntry::Unplace() {
  std::unique_lock lock(mutex_);
  if (live_)
    return;
  changed_.wait(lock, [this] { return done_; });
  if (!placed_)
    return;
  placed_ = false;
  try {
    directory_->Rename(name_, partial_);
  } catch (const platform::Exception&) {
    // Gone rather than under a name that is not yet the caller's.
    directory_->Delete(name_);
    partial_.clear();
  }
}

std::unique_ptr<platform::TFileStream> TAheadEntry::TakeFile() {
  std::lock_guard lock(mutex_);
  partial_.clear();
  placed_ = false;
  return std::move(file_);
}

void TAheadEntry::Abandon() {
  std::lock_guard lock(mutex_);
  if (abandoned_)
    return;
  abandoned_ = true;
  if (done_)
    DropFile();
}

void TAheadEntry::Prepared(std::shared_ptr<const platform::TDirectoryHandle> directory,
                           bool inPlace, std::unique_ptr<platform::TFileStream> file) {
  {
    std::lock_guard lock(mutex_);
    directory_ = std::move(directory);
    inPlace_ = inPlace;
    if (file)
      partial_ = platform::ExtractFileName(file->FileName());
    file_ = std::move(file);
    prepared_ = true;
  }
  if (live_)
    changed_.notify_all();
}

bool TAheadEntry::Note(std::uint64_t fileDone) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_)
      return false;
    notes_.push_back(fileDone);
  }
  if (live_)
    changed_.notify_all();
  return true;
}

bool TAheadEntry::Abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

void TAheadEntry::Finish(std::exception_ptr failure, const WideString* freeName) {
  {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
    done_ = true;
    if (abandoned_) {
      DropFile();
    } else if (freeName) {
      // Only where nothing stands at the name: whatever came there since the run began is
      // the caller's to weigh under the overwrite rules, with the file still open.
      try {
        placed_ = directory_->RenameNew(partial_, *freeName);
      } catch (const platform::Exception&) {
        // The caller renames it and says why it cannot.
      }
      if (placed_) {
        file_.reset();
        name_ = *freeName;
        named_ = true;
      }
    }
  }
  if (live_)
    changed_.notify_all();
}

void TAheadEntry::DropFile() {
  file_.reset();
  if (placed_)
    directory_->Delete(name_);
  else if (!partial_.empty() && directory_)
    directory_->Delete(partial_);
  placed_ = false;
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
                                 WideString archiveName, const platform::TFileIdentity& identity,
                                 TStamp stamp)
    : archiver_(archiver), pool_(pool), operation_(operation), destination_(std::move(destination)),
      stamp_(std::move(stamp)), archiveName_(std::move(archiveName)), identity_(identity) {}

TEntryLookahead::~TEntryLookahead() {
  Stop();
}

void TEntryLookahead::Submit(std::vector<TAheadItem> batch) {
  std::vector<std::shared_ptr<TAheadEntry>> entries;
  for (const TAheadItem& item : batch) {
    entries.push_back(std::make_shared<TAheadEntry>());
    entries.back()->live_ =
        archiver_.Catalogue().Items.ItemAt(item.Index).UncompressedSize() >= LiveEntrySize;
    pending_.emplace(item.Index, entries.back());
  }
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  pool_.Submit([this, batch = std::move(batch), entries = std::move(entries)] {
    RunBatch(batch, entries);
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

void TEntryLookahead::Recall() {
  keepFilesOpen_ = true;
  for (auto& [index, entry] : pending_)
    entry->Unplace();
}

void TEntryLookahead::Stop() {
  stopping_ = true;
  for (auto& [index, entry] : pending_)
    entry->Abandon();
  pending_.clear();
  std::unique_lock lock(mutex_);
  readerFreed_.notify_all();
  idle_.wait(lock, [this] { return running_ == 0; });
}

void TEntryLookahead::RunBatch(const std::vector<TAheadItem>& batch,
                               const std::vector<std::shared_ptr<TAheadEntry>>& entries) {
  TReader* reader = stopping_ ? nullptr : AcquireReader();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!reader || stopping_ || entries[i]->Abandoned()) {
      entries[i]->Finish(nullptr);
      continue;
    }
    reader->Current = entries[i].get();
    Run(*reader, batch[i], *entries[i]);
  }
  if (reader)
    ReleaseReader(reader);
  // The caller is woken once a batch, not once an entry.
  for (const auto& entry : entries)
    entry->Wake();
}

void TEntryLookahead::Run(TReader& reader, const TAheadItem& item, TAheadEntry& entry) {
  const std::int32_t index = item.Index;
  if (operation_ == poTest) {
    TDiscardStream sink;
    entry.Finish(Decompress(reader, index, sink));
    return;
  }
  bool inPlace = false;
  auto directory = ReachDirectory(reader, item.Steps, inPlace);
  std::unique_ptr<platform::TFileStream> file;
  if (directory) {
    try {
      file = directory->CreateTempFile();
    } catch (const platform::Exception&) {
      // The caller makes it again and says why it cannot.
    }
  }
  platform::TFileStream* output = file.get();
  entry.Prepared(std::move(directory), inPlace, std::move(file));
  std::exception_ptr failure = output ? Decompress(reader, index, *output) : nullptr;
  bool closing = false;
  WideString leaf;
  if (output && !failure && !reader.Stopped()) {
    stamp_(*output, archiver_.Catalogue().Items.ItemAt(index));
    // The caller would flush, close and rename the file in its turn; done here, its thread
    // is spared those calls. A name that is taken leaves all of it to the caller, where the
    // overwrite rules apply.
    if (inPlace && item.Sole && !entry.live_ && !keepFilesOpen_) {
      const WideString& name = archiver_.Catalogue().Items.ItemAt(index).Name;
      leaf = name.substr(name.rfind(platform::PathDelim) + 1);
      closing = FlushIfAsked(item, *output);
    }
  }
  entry.Finish(failure, closing ? &leaf : nullptr);
}

bool TEntryLookahead::FlushIfAsked(const TAheadItem& item, platform::TFileStream& file) {
  if (!item.Flush)
    return true;
  try {
    file.Flush();
    return true;
  } catch (const platform::Exception&) {
    // The caller flushes it again and says why it cannot.
    return false;
  }
}

std::shared_ptr<const platform::TDirectoryHandle> TEntryLookahead::ReachDirectory(
    TReader& reader, const std::shared_ptr<const std::vector<WideString>>& steps, bool& inPlace) {
  inPlace = true;
  if (reader.Held && reader.HeldSteps && (steps == reader.HeldSteps || *steps == *reader.HeldSteps))
    return reader.Held;
  reader.Held.reset();
  auto descent = reader.Directories.Descend(destination_, *steps, false);
  if (descent.Directory) {
    reader.HeldSteps = steps;
    reader.Held = std::make_shared<platform::TDirectoryHandle>(descent.Directory->Duplicate());
    return reader.Held->Valid() ? reader.Held : nullptr;
  }
  // Its directory is made in its turn: the file is moved there then.
  inPlace = false;
  descent = reader.Directories.Descend(destination_, {}, false);
  if (!descent.Directory)
    return nullptr;
  auto root = std::make_shared<platform::TDirectoryHandle>(descent.Directory->Duplicate());
  return root->Valid() ? root : nullptr;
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
  {
    // Each reader holds buffers and descriptors: beyond so many, workers wait for one.
    std::unique_lock lock(mutex_);
    readerFreed_.wait(lock, [this] {
      return !freeReaders_.empty() || readers_.size() + opening_ < MaxReaders || stopping_;
    });
    if (stopping_)
      return nullptr;
    if (!freeReaders_.empty()) {
      TReader* reader = freeReaders_.back();
      freeReaders_.pop_back();
      return reader;
    }
    ++opening_;
  }
  std::unique_ptr<platform::TFileStream> archive;
  try {
    archive = platform::OpenSameFile(archiveName_, platform::fmOpenRead | platform::fmShareDenyNone,
                                     identity_);
  } catch (const platform::Exception&) {
  }
  std::unique_ptr<TReader> reader;
  if (archive)
    reader = std::make_unique<TReader>(*this, archiver_, std::move(archive));
  std::lock_guard lock(mutex_);
  --opening_;
  if (!reader) {
    readerFreed_.notify_one();
    return nullptr;
  }
  readers_.push_back(std::move(reader));
  return readers_.back().get();
}

void TEntryLookahead::ReleaseReader(TReader* reader) {
  reader->Current = nullptr;
  reader->Decompressor.TrimBuffers();
  {
    std::lock_guard lock(mutex_);
    freeReaders_.push_back(reader);
  }
  readerFreed_.notify_one();
}

} // namespace vorlune
