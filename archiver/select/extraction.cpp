#include "archiver/select/extraction.h"

#include "archiver/container/dir_manager.h"
#include "archiver/container/zip_records.h"
#include "archiver/select/catalogue_search.h"
#include "archiver/select/discard_stream.h"
#include "archiver/select/overwrite_rule.h"
#include "archiver/select/search_lock.h"
#include "platform/filesystem.h"
#include "platform/memory_stream.h"
#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <unordered_set>
#include <vector>

namespace vorlune {

namespace {

constexpr std::uint32_t PermissionBits = 0777;
// Kept on every directory extracted, so that its contents can still be written.
constexpr std::uint32_t OwnerWriteBit = 0200;

// Whether a stored name, taken relative to the destination, stays below it: names are
// outside input, and "../" must not carry a file out of the destination.
bool StaysInside(const WideString& name) {
  if (platform::IsAbsolutePath(name))
    return false;
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(platform::PathDelim, start);
    if (end == WideString::npos)
      end = name.size();
    const std::u16string_view part(name.data() + start, end - start);
    if (part == u"..") {
      if (--depth < 0)
        return false;
    } else if (!part.empty() && part != u".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// `name` with its "." steps dropped and each ".." taken back with the step before it, by the
// text alone: the file system would resolve "x/../link" through whatever "link" is by then.
// The name stays inside (StaysInside), so no ".." is left over.
WideString FoldedName(const WideString& name) {
  std::vector<WideString> steps;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(platform::PathDelim, start);
    if (end == WideString::npos)
      end = name.size();
    const WideString step = name.substr(start, end - start);
    if (step == u"..") {
      if (!steps.empty())
        steps.pop_back();
    } else if (step != u"." && !step.empty()) {
      steps.push_back(step);
    }
    start = end + 1;
  }
  WideString folded;
  for (const WideString& step : steps)
    folded += (folded.empty() ? u"" : u"/") + step;
  return folded;
}

// The single steps of `directories` ('/' separated), empty ones left out.
std::vector<WideString> StepsOf(std::u16string_view directories) {
  std::vector<WideString> steps;
  std::size_t start = 0;
  while (start < directories.size()) {
    std::size_t end = directories.find(platform::PathDelim, start);
    if (end == std::u16string_view::npos)
      end = directories.size();
    if (end > start)
      steps.emplace_back(directories.substr(start, end - start));
    start = end + 1;
  }
  return steps;
}

// Not empty and free of control characters (C0, DEL, C1), which no file name should hold:
// they would reach terminals and scripts that list the extracted files.
bool IsPlainName(const WideString& name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char16_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
  });
}

// Why an archive's own name is not extracted as it stands; nothing when it can be.
std::optional<std::string> NameRefusal(const WideString& name) {
  if (!StaysInside(name))
    return "the name leads out of the destination";
  if (name.empty())
    return "the name is empty";
  if (!IsPlainName(name))
    return "the name holds a control character";
  return std::nullopt;
}

// The system's reason of a failure on `path`, named by the path the caller knows (not a
// temporary one beside it).
TVZFailureReason ReasonAt(const std::exception& failure, const WideString& path) {
  TVZFailureReason reason = TVZFailureReason::Of(failure);
  reason.Path = platform::WideToUtf8(path);
  return reason;
}

// A full disk stops the extraction wherever it shows, as the platform's failure on `path`:
// going on with the next entry would only meet it again.
void StopOnFullDisk(const std::exception& failure, const char* action, const WideString& path) {
  const auto* system = dynamic_cast<const platform::EOSError*>(&failure);
  if (!system)
    return;
  const int error = system->ErrorNumber();
#ifdef EDQUOT
  const bool quota = error == EDQUOT;
#else
  const bool quota = false;
#endif
  if (error == ENOSPC || error == EFBIG || quota)
    throw platform::EOSError(action, platform::WideToUtf8(path), error, system->SystemText());
}

// The Unix permissions that the entry's attributes carry (setuid, setgid and sticky bits are
// never restored from an archive); nothing when they carry none.
std::optional<std::uint32_t> PermissionsOf(std::uint32_t attributes, const TDirItem& item) {
  const std::uint32_t mode = attributes >> 16 & PermissionBits;
  const bool carriesMode = (attributes & platform::UnixModeMarker) ||
                           static_cast<std::uint32_t>(item.Header.VersionMadeBy >> 8) == HostUnix;
  if (carriesMode && mode)
    return mode;
  return std::nullopt;
}

// The entry's stored attributes on the extracted file: the Unix permissions where the
// archive carries them, else the read-only bit.
void ApplyAttributes(platform::TFileStream& file, std::uint32_t attributes, const TDirItem& item) {
  if (const auto mode = PermissionsOf(attributes, item))
    file.SetMode(*mode);
  else
    file.SetAttributes(attributes & platform::faReadOnly);
}

// Whether an entry can be decompressed ahead, on a worker: a plain file, or a test, of a
// method read here, that asks for no password and whose name is taken as it stands.
bool RunsAhead(const TDirItem& item, TVZProcessOperation operation) {
  if (item.IsEncrypted() || item.Overlaps || (item.Header.Flag & FlagStrongEncryption))
    return false;
  if (item.ActualMethod != MethodStored && item.ActualMethod != MethodDeflate)
    return false;
  if (NameRefusal(item.Name))
    return false;
  return operation == poTest ||
         (!item.IsDirectory() && !item.Name.ends_with(u'/') && !item.IsSymbolicLink());
}

// How far the hand-out runs ahead of the entry whose events are raised: far enough that the
// workers are not held up by small files, near enough that few files are open.
std::int32_t AheadWindow(int threads) {
  return std::clamp(32 * threads, 64, 256);
}

// Small entries go to a worker in batches of at most so many entries and compressed bytes.
constexpr std::size_t AheadBatchEntries = 8;
constexpr std::uint64_t AheadBatchBytes = 1 << 20;

// An entry run ahead, abandoned when the extraction lets go of it, its hidden file removed
// unless the file was taken.
class TAheadClaim {
public:
  explicit TAheadClaim(std::shared_ptr<TAheadEntry> entry) : entry_(std::move(entry)) {}
  ~TAheadClaim() { Drop(); }
  TAheadClaim(const TAheadClaim&) = delete;
  TAheadClaim& operator=(const TAheadClaim&) = delete;

  void Drop() {
    if (entry_)
      entry_->Abandon();
    entry_.reset();
  }
  explicit operator bool() const { return entry_ != nullptr; }
  TAheadEntry& operator*() const { return *entry_; }
  TAheadEntry* operator->() const { return entry_.get(); }

private:
  std::shared_ptr<TAheadEntry> entry_;
};

// The entry's time on the extracted file and, with `setAttributes`, its attributes.
void StampFile(platform::TFileStream& file, const TDirItem& item, std::uint32_t attributes,
               bool setAttributes) {
  file.SetLastWriteTime(item.ModificationTime());
  if (setAttributes)
    ApplyAttributes(file, attributes, item);
}

// The hash of the last part of `name`, whichever separator ends its directories; names that
// differ only in case share it, so that no name that could meet another is missed.
std::size_t LeafHash(std::u16string_view name) {
  const std::size_t cut = name.find_last_of(u"/\\");
  if (cut != std::u16string_view::npos)
    name.remove_prefix(cut + 1);
  std::uint64_t hash = 14695981039346656037u;
  for (char16_t c : name) {
    c = c < 0x80 ? static_cast<char16_t>(std::tolower(c)) : platform::LowerChar(c);
    hash = (hash ^ c) * 1099511628211u;
  }
  return static_cast<std::size_t>(hash);
}

// Whether `name` has no empty, "." or ".." step: then it stands as FoldedName would make it.
bool IsFolded(std::u16string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(platform::PathDelim, start);
    if (end == std::u16string_view::npos)
      end = name.size();
    const std::u16string_view step = name.substr(start, end - start);
    if (step.empty() || step == u"." || step == u"..")
      return false;
    start = end + 1;
  }
  return true;
}

// A directory's name without its final '/'.
std::u16string_view WithoutFinalDelimiter(std::u16string_view name) {
  while (!name.empty() && name.back() == platform::PathDelim)
    name.remove_suffix(1);
  return name;
}

} // namespace

TExtraction::TExtraction(TArchiveContext& archiver)
    : archiver_(archiver), items_(archiver.Catalogue().Items), decompressor_(archiver, progress_) {}

void TExtraction::SelectItems(const WideString& mask, std::uint32_t attributes,
                              const WideString& exclusionMask) {
  for (std::int32_t i = 0; i < items_.Count(); ++i)
    items_.ItemAt(i).Tagged = false;
  TVZArchiveItem found;
  for (bool more = FindFirstItem(archiver_, mask, found, attributes, exclusionMask); more;
       more = FindNextItem(archiver_, found))
    items_.ItemAt(found.SearchState.ItemIndex).Tagged = true;
}

void TExtraction::ProcessSelectedItems(TVZProcessOperation operation) {
  std::lock_guard lock(SearchLock());
  directories_.Clear();
  prepared_ = nullptr;
  directoryStamps_.clear();
  written_.clear();
  aheadDirectory_ = {};
  nameChecksHold_ = true;
  if (operation == poExtract)
    FindSharedNames();
  progress_ = TExtractionProgress{};
  for (std::int32_t i = 0; i < items_.Count(); ++i)
    progress_.ItemsToProcess += items_.ItemAt(i).Tagged;
  bool& cancel = archiver_.CancelFlag();
  cancel = false;
  TVZAction action = fxaIgnore;
  handedOut_ = 0;
  ahead_ = StartLookahead(operation);
  // However the run ends, no worker goes on with it.
  struct TStopAhead {
    std::unique_ptr<TEntryLookahead>& Ahead;
    ~TStopAhead() { Ahead.reset(); }
  } stopAhead{ahead_};

  archiver_.DoOverallProgress(0.0, operation, ppStart, cancel);
  for (std::int32_t i = 0; i < items_.Count() && !cancel; ++i) {
    if (!items_.ItemAt(i).Tagged)
      continue;
    if (ahead_)
      HandOut(i, operation);
    items_.ItemAt(i).Operation = operation;
    bool goOn = true;
    do {
      action = fxaIgnore;
      try {
        goOn = ProcessItem(i, operation, action);
      } catch (EVZException& e) {
        if (e.Entry().empty())
          e.SetEntry(items_.ItemAt(i).Name);
        archiver_.DoProcessFileFailure(items_.ItemAt(i).Name, operation, e.NativeError(),
                                       e.ErrorCode(), platform::Utf8ToWide(e.what()), action);
      }
    } while (action == fxaRetry);
    if (!goOn || action == fxaAbort)
      break;
  }
  // The directories are stamped when nothing is written into them any more.
  ahead_.reset();
  StampDirectories();
  const bool cancelled = cancel;
  archiver_.DoOverallProgress(100.0, operation, ppEnd, cancel);
  cancel = cancel || cancelled;
  directories_.Clear();
  prepared_ = nullptr;
  if (cancel || action == fxaAbort)
    archiver_.CancelUpdate();
}

std::unique_ptr<TEntryLookahead> TExtraction::StartLookahead(TVZProcessOperation operation) {
  if (archiver_.Threads() < 2 || archiver_.SpanningMode() != smNone || archiver_.InMemory())
    return nullptr;
  const bool tests = operation == poTest;
  if (!tests && (!archiver_.Options().CreateDirs || archiver_.AsksOnDiskFull()))
    return nullptr;
  const auto* archive = dynamic_cast<const platform::TFileStream*>(archiver_.ArchiveStream());
  TWorkerPool* pool = archiver_.WorkerPool();
  if (!archive || !pool)
    return nullptr;
  WideString destination;
  if (!tests) {
    if (archiver_.EffectiveBaseDir().empty())
      archiver_.SetEffectiveBaseDir(platform::GetCurrentDir());
    destination = DestinationBase();
  }
  try {
    const bool setAttributes = archiver_.Options().SetAttributes;
    return std::make_unique<TEntryLookahead>(
        archiver_, *pool, operation, destination, archiver_.FileName(), archive->Identity(),
        [setAttributes](platform::TFileStream& file, const TDirItem& item) {
          StampFile(file, item, item.Header.ExternalAttributes, setAttributes);
        });
  } catch (const platform::Exception&) {
    return nullptr;
  }
}

void TExtraction::HandOut(std::int32_t index, TVZProcessOperation operation) {
  ahead_->DropBefore(index);
  const std::int32_t window = AheadWindow(archiver_.Threads());
  handedOut_ = std::max(handedOut_, index);
  // Refilled once half of it is used up, so that small entries go out in whole batches.
  if (handedOut_ - index > window / 2)
    return;
  const std::int64_t last =
      std::min<std::int64_t>(items_.Count() - 1, std::int64_t{index} + window);
  std::vector<TEntryLookahead::TAheadItem> batch;
  batch.reserve(AheadBatchEntries);
  std::uint64_t batchBytes = 0;
  auto submit = [&] {
    if (!batch.empty())
      ahead_->Submit(std::move(batch));
    batch.clear();
    batchBytes = 0;
  };
  for (; handedOut_ <= last; ++handedOut_) {
    const TDirItem& item = items_.ItemAt(handedOut_);
    if (!item.Tagged || !RunsAhead(item, operation))
      continue;
    if (batchBytes + item.CompressedSize() > AheadBatchBytes)
      submit();
    batch.push_back({handedOut_, nullptr, false, false});
    if (operation != poTest)
      DescribeAhead(item, batch.back());
    batchBytes += item.CompressedSize();
    if (batch.size() >= AheadBatchEntries || batchBytes >= AheadBatchBytes)
      submit();
  }
  submit();
}

void TExtraction::DescribeAhead(const TDirItem& item, TEntryLookahead::TAheadItem& ahead) {
  const bool folded = IsFolded(item.Name);
  const std::u16string_view directories(item.Name.data(), item.Name.rfind(platform::PathDelim) + 1);
  if (!folded || !aheadDirectory_.Reusable || directories != aheadDirectory_.Directories) {
    const WideString name = folded ? item.Name : FoldedName(item.Name);
    const WideString path = platform::ExtractFilePath(name);
    aheadDirectory_.Directories = path;
    aheadDirectory_.Reusable = folded;
    aheadDirectory_.Steps = std::make_shared<const std::vector<WideString>>(StepsOf(path));
    aheadDirectory_.Flush =
        archiver_.Options().FlushBuffers && OnRemovableDrive(DestinationBase() + name);
  }
  ahead.Steps = aheadDirectory_.Steps;
  ahead.Flush = aheadDirectory_.Flush;
  ahead.Sole = folded && !sharedLeaves_.contains(LeafHash(item.Name));
}

void TExtraction::StopNameChecks() {
  nameChecksHold_ = false;
  if (ahead_)
    ahead_->Recall();
}

bool TExtraction::ProcessItem(std::int32_t index, TVZProcessOperation operation, TVZAction&) {
  const WideString& name = items_.ItemAt(index).Name;
  bool confirm = true;
  archiver_.DoConfirmProcessFile(name, operation, confirm);
  if (!confirm)
    return true;
  const bool tests = operation == poTest;
  if (!tests && archiver_.EffectiveBaseDir().empty())
    archiver_.SetEffectiveBaseDir(platform::GetCurrentDir());
  const WideString none;
  const WideString& destination = tests ? none : DestinationBase();
  bool& cancel = archiver_.CancelFlag();
  archiver_.DoFileProgress(name, 0.0, operation, ppStart, cancel);
  if (cancel)
    return false;
  if (tests)
    TestItem(index);
  else
    ExtractItem(index, name, destination);
  const bool cancelled = cancel;
  archiver_.DoFileProgress(name, 100.0, operation, ppEnd, cancel);
  cancel = cancel || cancelled;
  if (cancel)
    return false;
  ++progress_.ProcessedItems;
  return true;
}

void TExtraction::TestItem(std::int32_t index) {
  // An entry that extraction would refuse by its name cannot be restored: a test says so, so
  // that it never passes an archive that extraction fails.
  const WideString& name = items_.ItemAt(index).Name;
  if (const auto refusal = NameRefusal(name))
    throw EVZException::CreateFmt(neCannotCreateFile, {name}, archiver_.Owner(),
                                  TVZFailureReason::Refusal(*refusal));
  if (TAheadClaim ahead(ahead_ ? ahead_->Take(index) : nullptr); ahead) {
    if (ReplayProgress(*ahead, items_.ItemAt(index)))
      ahead->RethrowFailure();
    return;
  }
  TDiscardStream sink;
  decompressor_.ExtractEntryToStream(index, sink);
}

bool TExtraction::ReplayProgress(TAheadEntry& ahead, const TDirItem& item) {
  progress_.SkipRequested = false;
  return ahead.Replay(
      [&](std::uint64_t fileDone) { return decompressor_.ReplayProgress(item, fileDone); });
}

void TExtraction::ExtractItem(std::int32_t index, WideString name, const WideString& base) {
  const TDirItem& item = items_.ItemAt(index);
  std::uint32_t attributes = item.Header.ExternalAttributes;
  const WideString& stored = item.Name;
  TAheadClaim ahead(ahead_ ? ahead_->Take(index) : nullptr);
  archiver_.DoExtractFile(name, attributes, item.Comment);
  // A handler's name is the caller's decision; the archive's own names stay inside and name
  // something that can be made. A name or attributes of its own make the entry the caller's,
  // and a name could be one that a worker found free for a later entry.
  if (name != stored)
    StopNameChecks();
  if (name != stored || attributes != item.Header.ExternalAttributes)
    ahead.Drop();
  if (name == stored) {
    if (const auto refusal = NameRefusal(name))
      throw EVZException::CreateFmt(neCannotCreateFile, {name}, archiver_.Owner(),
                                    TVZFailureReason::Refusal(*refusal));
    const std::u16string_view bare(name.data(), name.size() - name.ends_with(u'/'));
    if (!IsFolded(bare))
      name = FoldedName(name) + (name.ends_with(u'/') ? u"/" : u"");
  }
  const WideString none;
  const WideString& destination = platform::IsAbsolutePath(name) ? none : base;
  // A file that a worker closed, having found nothing at its name, is taken only while that
  // finding holds: no handler has chosen a name since, and the destination is where it looked.
  const bool named = ahead && ahead->NamedByWorker();
  if (named && (!nameChecksHold_ || destination != ahead_->Destination()))
    ahead.Drop();

  const platform::TDirectoryHandle* directory = nullptr;
  const platform::TDirectoryHandle* holding = nullptr; // where the worker's file lies
  if (!archiver_.Options().CreateDirs) {
    name = platform::ExtractFileName(name);
  } else {
    directory = &PrepareDirectory(
        destination, std::u16string_view(name.data(), name.rfind(platform::PathDelim) + 1));
    // The worker's file goes where the walk made now leads, if a rename can take it there.
    holding = ahead ? ahead->AwaitFile() : nullptr;
    if (!holding || (!ahead->InPlace() && !holding->SameFileSystemAs(*directory)))
      ahead.Drop();
  }
  if (item.IsDirectory() || item.Name.ends_with(u'/')) {
    if (directory)
      KeepDirectoryStamps(item, destination, name, attributes);
    return;
  }

  WideString path = destination + name;
  if (!directory)
    directory = OpenedDirectory(destination, path);
  WideString leaf = platform::ExtractFileName(name);
  // What stands at the path itself, a link included, is subject to the overwrite rules and
  // is replaced, never written through; a directory is never replaced. A worker that found
  // nothing there, where no entry of the run makes the name, checked it already.
  const bool checked = ahead && named;
  const auto existing = checked ? std::optional<platform::TFileInfo>() : directory->LinkInfo(leaf);
  if (existing && platform::IsDirectoryMode(existing->Mode))
    throw EVZException::CreateFmt(neCannotCreateFile, {path}, archiver_.Owner(),
                                  TVZFailureReason::System(EISDIR, path));
  const bool replacing = existing.has_value();
  if (replacing && !MayReplace(item, name, path, *directory, leaf))
    return;
  // A path that a handler chose instead is taken as it names its directory.
  platform::TDirectoryHandle chosen;
  if (replacing && path != destination + name) {
    StopNameChecks();
    ahead.Drop();
    chosen = platform::TDirectoryHandle::Open(platform::ExtractFilePath(path));
    if (!chosen.Valid())
      throw EVZException::CreateFmt(neCannotCreateFile, {path}, archiver_.Owner());
    directory = &chosen;
    leaf = platform::ExtractFileName(path);
  }
  if (item.IsSymbolicLink()) {
    ExtractLink(index, *directory, leaf, path);
    return;
  }
  if (ahead) {
    // Written by a worker already; its events come now, in their place.
    const TFinalName target{*directory, *holding, ahead->PartialName(),
                            leaf,       path,     attributes == item.Header.ExternalAttributes,
                            named};
    if (!ReplayProgress(*ahead, item))
      return;
    WriteFile(ahead->TakeFile(), target, item, attributes, replacing,
              [&] { ahead->RethrowFailure(); });
    return;
  }
  // Written under a temporary name and renamed when complete: a stopped extraction never
  // leaves a cut-off file under the entry's name, nor costs the file it was to replace.
  std::unique_ptr<platform::TFileStream> file;
  try {
    file = directory->CreateTempFile();
  } catch (const platform::Exception& e) {
    StopOnFullDisk(e, "Cannot create file", path);
    throw EVZException::CreateFmt(neCannotCreateFile, {path}, archiver_.Owner(), ReasonAt(e, path));
  }
  const TFinalName target{*directory, *directory, platform::ExtractFileName(file->FileName()), leaf,
                          path};
  platform::TFileStream& output = *file;
  WriteFile(std::move(file), target, item, attributes, replacing,
            [&] { decompressor_.ExtractEntryToStream(index, output); });
}

void TExtraction::WriteFile(std::unique_ptr<platform::TFileStream> file, const TFinalName& target,
                            const TDirItem& item, std::uint32_t attributes, bool replacing,
                            const std::function<void()>& write) {
  try {
    write();
  } catch (const platform::EOSError& e) {
    const std::string partial = file ? platform::WideToUtf8(file->FileName()) : std::string();
    FinishFile(std::move(file), target, item, attributes, replacing, true);
    // A full disk says which file it could not write, not its temporary name.
    if (e.Path() != partial)
      throw;
    throw platform::EOSError("Cannot write file", platform::WideToUtf8(target.Path),
                             e.ErrorNumber(), e.SystemText());
  } catch (...) {
    FinishFile(std::move(file), target, item, attributes, replacing, true);
    throw;
  }
  FinishFile(std::move(file), target, item, attributes, replacing, false);
}

// Walked from the destination one directory at a time, each held open: a link that another
// process puts on the way after the walk cannot take the file elsewhere. The walk before a
// file shares what it can with the walk before the previous one.
const platform::TDirectoryHandle& TExtraction::PrepareDirectory(const WideString& destination,
                                                                std::u16string_view directories) {
  // The files of one directory come one after another: their walk is the same.
  if (prepared_ && directories == preparedDirectories_ && destination == preparedDestination_)
    return *prepared_;
  prepared_ = nullptr;
  const WideString directory = destination + WideString(directories);
  const bool absolute = destination.empty();
  const auto descent =
      directories_.Descend(absolute ? directory : destination,
                           absolute ? std::vector<WideString>() : StepsOf(directories), true);
  // Nothing is written through a link that the destination already holds.
  if (!descent.Link.empty())
    throw EVZException::CreateFmt(neCannotCreateFile, {descent.Link}, archiver_.Owner(),
                                  TVZFailureReason::Refusal("a symbolic link is on the way"));
  if (!descent.Directory) {
    const TVZFailureReason reason = TVZFailureReason::System(descent.Error, descent.Failed);
    StopOnFullDisk(
        platform::EOSError("Cannot create directory", reason.Path, descent.Error, reason.Text),
        "Cannot create directory", directory);
    throw EVZException::CreateFmt(neCannotCreateDirectory, {directory}, archiver_.Owner(), reason);
  }
  prepared_ = descent.Directory;
  preparedDestination_ = destination;
  preparedDirectories_ = directories;
  return *descent.Directory;
}

// The destination itself, not made: without CreateDirs nothing is created but files.
const platform::TDirectoryHandle* TExtraction::OpenedDirectory(const WideString& destination,
                                                               const WideString& path) {
  prepared_ = nullptr;
  const auto descent = directories_.Descend(
      destination.empty() ? platform::ExtractFilePath(path) : destination, {}, false);
  if (!descent.Directory)
    throw EVZException::CreateFmt(neCannotCreateFile, {path}, archiver_.Owner());
  return descent.Directory;
}

void TExtraction::ExtractLink(std::int32_t index, const platform::TDirectoryHandle& directory,
                              const WideString& leaf, const WideString& path) {
  // A link's data is its target, which no file system lets grow beyond a path's length.
  if (items_.ItemAt(index).UncompressedSize() >= PATH_MAX)
    throw EVZException::CreateFmt(neCannotCreateFile, {path}, archiver_.Owner(),
                                  TVZFailureReason::System(ENAMETOOLONG, path));
  platform::TMemoryStream target;
  decompressor_.ExtractEntryToStream(index, target);
  if (progress_.SkipRequested || archiver_.CancelFlag())
    return;
  // A target with a NUL would be cut short by the system.
  if (std::find(target.Bytes().begin(), target.Bytes().end(), 0) != target.Bytes().end())
    throw EVZException::CreateFmt(neCannotCreateFile, {path}, archiver_.Owner(),
                                  TVZFailureReason::Refusal("the link's target holds a NUL"));
  try {
    directory.ReplaceWithLink(std::string(target.Bytes().begin(), target.Bytes().end()), leaf);
    directory.SetLinkTime(leaf, items_.ItemAt(index).ModificationTime());
  } catch (const platform::Exception& e) {
    StopOnFullDisk(e, "Cannot create link", path);
    throw EVZException::CreateFmt(neCannotCreateFile, {path}, archiver_.Owner(), ReasonAt(e, path));
  }
}

bool TExtraction::MayReplace(const TDirItem& item, const WideString& name, WideString& path,
                             const platform::TDirectoryHandle& directory, const WideString& leaf) {
  const TVZOptions& options = archiver_.Options();
  const auto existing = directory.FileInfo(leaf);
  if (!options.ReplaceReadOnly && (!existing || (existing->Attr & platform::faReadOnly)))
    return false;
  auto existingStamp = [&] {
    return existing ? static_cast<std::int32_t>(DosDateTime(existing->LastWriteTime)) : 0;
  };
  return MayOverwrite(
      archiver_, name, path, [&] { return item.DosStamp(); }, existingStamp);
}

void TExtraction::FinishFile(std::unique_ptr<platform::TFileStream> file, const TFinalName& target,
                             const TDirItem& item, std::uint32_t attributes, bool replacing,
                             bool failed) {
  if (failed || progress_.SkipRequested || archiver_.CancelFlag()) {
    file.reset();
    target.PartialDirectory.Delete(target.Placed ? target.Name : target.Partial);
    return;
  }
  try {
    // A file that takes the place of another is on the disk before the other goes. A file
    // that a worker closed was flushed there when it had to be, and is stamped.
    if (file) {
      const bool replacingUsers = replacing && !written_.contains(target.Path);
      if (replacingUsers || (archiver_.Options().FlushBuffers && OnRemovableDrive(target.Path)))
        file->Flush();
      if (!target.Stamped)
        StampFile(*file, item, attributes, archiver_.Options().SetAttributes);
      file.reset();
    }
    if (!target.Placed)
      target.PartialDirectory.RenameInto(target.Partial, target.Directory, target.Name);
    if (sharedLeaves_.contains(LeafHash(target.Name)))
      written_.insert(target.Path);
  } catch (const platform::Exception& e) {
    file.reset();
    target.PartialDirectory.Delete(target.Placed ? target.Name : target.Partial);
    // Also a disk that turns out full only when the file is flushed.
    StopOnFullDisk(e, "Cannot write file", target.Path);
    throw EVZException::CreateFmt(neCannotCreateFile, {target.Path}, archiver_.Owner(),
                                  ReasonAt(e, target.Path));
  }
}

void TExtraction::FindSharedNames() {
  sharedLeaves_.clear();
  std::unordered_set<std::size_t> seen;
  seen.reserve(static_cast<std::size_t>(items_.Count()));
  auto note = [&](std::u16string_view name) {
    const std::size_t hash = LeafHash(name);
    if (!seen.insert(hash).second)
      sharedLeaves_.insert(hash);
  };
  // The directories on the way are noted once for each run of entries that they hold.
  WideString folded;
  std::u16string_view lastDirectories;
  for (std::int32_t i = 0; i < items_.Count(); ++i) {
    const TDirItem& item = items_.ItemAt(i);
    if (!item.Tagged)
      continue;
    std::u16string_view name = WithoutFinalDelimiter(item.Name);
    if (!IsFolded(name)) {
      folded = FoldedName(WideString(name));
      name = folded;
    }
    note(name);
    const std::size_t cut = name.rfind(platform::PathDelim);
    const std::u16string_view directories =
        cut == std::u16string_view::npos ? std::u16string_view() : name.substr(0, cut);
    if (directories == lastDirectories)
      continue;
    for (std::size_t at = 0; at < directories.size();) {
      std::size_t end = directories.find(platform::PathDelim, at);
      if (end == std::u16string_view::npos)
        end = directories.size();
      note(directories.substr(at, end - at));
      at = end + 1;
    }
    // A name of the catalogue outlives the loop; a folded one is copied.
    lastDirectories = name.data() == folded.data() ? std::u16string_view() : directories;
  }
}

void TExtraction::KeepDirectoryStamps(const TDirItem& item, const WideString& destination,
                                      const WideString& name, std::uint32_t attributes) {
  WideString path = name;
  while (path.ends_with(platform::PathDelim))
    path.pop_back();
  const WideString leaf = platform::ExtractFileName(path);
  if (leaf.empty())
    return;
  std::optional<std::uint32_t> mode;
  if (archiver_.Options().SetAttributes)
    if (const auto permissions = PermissionsOf(attributes, item))
      mode = *permissions | OwnerWriteBit;
  directoryStamps_.push_back(
      {destination, platform::ExtractFilePath(path), leaf, item.ModificationTime(), mode});
}

void TExtraction::StampDirectories() {
  // Permissions that close a directory to its owner come last, below it everything is done.
  auto depth = [](const TDirectoryStamps& stamps) {
    return std::count(stamps.Parent.begin(), stamps.Parent.end(), platform::PathDelim);
  };
  std::stable_sort(directoryStamps_.begin(), directoryStamps_.end(),
                   [&](const auto& a, const auto& b) { return depth(a) > depth(b); });
  prepared_ = nullptr;
  for (const TDirectoryStamps& stamps : directoryStamps_) {
    const bool absolute = stamps.Destination.empty();
    const auto descent =
        directories_.Descend(absolute ? stamps.Parent : stamps.Destination,
                             absolute ? std::vector<WideString>() : StepsOf(stamps.Parent), false);
    // A directory that went, or became a link, keeps what it has: stamps are no content.
    if (descent.Directory)
      descent.Directory->SetDirectoryStamps(stamps.Leaf, stamps.Time, stamps.Mode);
  }
  directoryStamps_.clear();
}

bool TExtraction::OnRemovableDrive(const WideString& path) {
  // Files come directory by directory: the last answer is the likeliest.
  const std::u16string_view directory(path.data(), path.rfind(platform::PathDelim) + 1);
  if (lastRemovable_ && directory == lastRemovable_->first)
    return lastRemovable_->second;
  auto known = removableDirectories_.find(WideString(directory));
  if (known == removableDirectories_.end())
    known = removableDirectories_.emplace(WideString(directory), platform::IsRemovableDrive(path))
                .first;
  lastRemovable_ = &*known;
  return known->second;
}

const WideString& TExtraction::DestinationBase() {
  const WideString& base =
      archiver_.BaseDir().empty() ? archiver_.EffectiveBaseDir() : archiver_.BaseDir();
  if (!destinationBaseKnown_ || base != destinationBaseOf_) {
    destinationBaseOf_ = base;
    destinationBase_ = platform::IncludeTrailingPathDelimiter(base);
    destinationBaseKnown_ = true;
  }
  return destinationBase_;
}

} // namespace vorlune
