#include "archiver/select/disk_search.h"

#include "archiver/container/dir_manager.h"
#include "archiver/container/zip_records.h"
#include "archiver/select/masks.h"
#include "archiver/select/overwrite_rule.h"
#include "archiver/select/search_lock.h"
#include "platform/memory_stream.h"
#include "platform/paths.h"

#include <ctime>

namespace vorlune {

using platform::TSearchRec;

namespace {

// Archive, read-only, hidden and system: the bits that let an entry without attributes in.
constexpr std::uint32_t AnyPlainFile = 0x27;
constexpr std::uint32_t SubdirectoryAttributes =
    platform::faDirectory | platform::faHidden | platform::faSysFile;

bool HasWildcards(const WideString& mask) {
  return mask.find_first_of(u"*?") != WideString::npos;
}

// A name mask of a listing that every name matches.
bool TakesEveryName(const WideString& fullMask) {
  const WideString name = platform::ExtractFileName(fullMask);
  return name == u"*" || name == u"*.*";
}

WideString WithTrailingDelimiter(const WideString& path) {
  return platform::IncludeTrailingPathDelimiter(path);
}

// Only regular files, directories and links are archived: reading a pipe or a device could
// block a backup for ever. Followed, a link to a directory could lead the search round in a
// loop, and one that leads nowhere has nothing to give.
bool Archivable(const TSearchRec& entry, bool followLinks) {
  if (entry.IsLink && !followLinks)
    return true;
  if (entry.Attr & platform::faDirectory)
    return !entry.IsLink;
  return platform::IsRegularMode(entry.Mode);
}

// What the search sees of an entry: a link kept as a link is a plain file.
std::uint32_t SearchAttributes(const TSearchRec& entry, bool followLinks) {
  return entry.IsLink && !followLinks ? platform::faArchive : entry.Attr;
}

// The link `path` as an entry's data: its target, as the link holds it; nothing when it can
// no longer be read, and the entry then fails as a file that cannot be opened.
std::shared_ptr<platform::TStream> LinkTargetStream(const WideString& path) {
  const auto target = platform::ReadLinkTarget(path);
  if (!target)
    return nullptr;
  auto stream = std::make_shared<platform::TMemoryStream>();
  stream->WriteBuffer(target->data(), static_cast<std::int64_t>(target->size()));
  stream->SetPosition(0);
  return stream;
}

std::int64_t Now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// Sets the effective base directory for a scope and puts the old one back when it ends,
// also by an exception.
class TScopedBaseDir {
public:
  TScopedBaseDir(TArchiveContext& archiver, const WideString& directory)
      : archiver_(archiver), saved_(archiver.EffectiveBaseDir()) {
    archiver_.SetEffectiveBaseDir(directory);
  }
  ~TScopedBaseDir() { archiver_.SetEffectiveBaseDir(saved_); }
  TScopedBaseDir(const TScopedBaseDir&) = delete;
  TScopedBaseDir& operator=(const TScopedBaseDir&) = delete;

private:
  TArchiveContext& archiver_;
  WideString saved_;
};

} // namespace

TDiskSearch::TDiskSearch(TArchiveContext& archiver, std::int32_t attributes,
                         TWideStrings exclusions)
    : archiver_(archiver), items_(archiver.Catalogue().Items),
      attributes_(static_cast<std::uint32_t>(attributes)), exclusions_(std::move(exclusions)) {}

void TDiskSearch::SearchFiles(const TWideStrings& masks, bool recurse) {
  std::lock_guard lock(SearchLock());
  const TScopedBaseDir base(
      archiver_, ResolvePath(archiver_.BaseDir(), WideString(), archiver_.EffectiveBaseDir()));
  const WideString effective = archiver_.EffectiveBaseDir();
  for (const WideString& mask : masks)
    SearchDirectory(effective, effective, mask, recurse);
}

void TDiskSearch::SearchDirectory(const WideString& dir, const WideString& rootDir,
                                  const WideString& mask, bool recurse) {
  TResolvedMask resolved = ResolveMask(mask, dir, archiver_.EffectiveBaseDir());
  const WideString dirPath = platform::ExtractFilePath(resolved.FullMask);
  platform::TFileFinder finder;
  TSearchRec entry;

  if (resolved.FullMask == mask && !HasWildcards(mask)) {
    // A file named on its own is archived for what it is: a link to it gives its content.
    followingNamed_ = true;
    if (finder.FindFirst(resolved.FullMask, attributes_, entry) && Archivable(entry, true))
      AcceptFound(entry, ResolvedDirectory(dirPath), rootDir);
    followingNamed_ = false;
    return;
  }

  if (aborted_ || !CanList(dirPath))
    return;
  const std::uint32_t fileAttributes = attributes_ & ~platform::faDirectory;
  const WideString directory = ResolvedDirectory(dirPath);
  const bool subdirectories = (attributes_ & platform::faDirectory) || recurse;
  // Where the files' mask takes every name, one listing gives both the files and the
  // directories to go into: each entry is read and looked at once.
  TListing listing;
  const bool shared = subdirectories && TakesEveryName(resolved.FullMask);
  const WideString listMask = shared ? dirPath + u"*" : resolved.FullMask;
  const std::uint32_t listAttributes =
      shared ? fileAttributes | SubdirectoryAttributes : fileAttributes;
  for (bool found = finder.FindFirst(listMask, listAttributes, entry); found;
       found = finder.FindNext(entry)) {
    if (shared && (entry.Attr & platform::faDirectory) &&
        platform::IsWanted(entry.Attr, SubdirectoryAttributes))
      listing.Directories.push_back(entry);
    if (shared && !platform::IsWanted(entry.Attr, fileAttributes))
      continue;
    const std::uint32_t seen = SearchAttributes(entry, FollowLinks());
    bool wanted = (seen & fileAttributes) != 0 ||
                  (seen == 0 && (fileAttributes & AnyPlainFile) == AnyPlainFile);
    if (wanted && Archivable(entry, FollowLinks()))
      AcceptFound(entry, directory, rootDir);
  }
  finder.FindClose();
  if (shared)
    listing.DirPath = dirPath;

  if (subdirectories)
    SearchSubdirectories(dir, rootDir, mask, resolved.FullMask, resolved.PlainRelative, recurse,
                         shared ? &listing : nullptr);
}

// A directory that is there but cannot be read is a failure of its own, never an empty
// directory: its files would be missing from the backup without a word.
bool TDiskSearch::CanList(const WideString& directory) {
  const WideString path = directory.empty() ? WideString(u".") : directory;
  while (platform::DirectoryExists(path) && !platform::ReadProblem(path).empty()) {
    const EVZException error =
        EVZException::CreateFmt(neCannotOpenSource, {directory}, archiver_.Owner());
    TVZAction action = fxaIgnore;
    archiver_.DoProcessFileFailure(directory, poAdd, error.NativeError(), error.ErrorCode(),
                                   platform::Utf8ToWide(error.what()), action);
    if (action == fxaRetry)
      continue;
    aborted_ = action == fxaAbort;
    return false;
  }
  return true;
}

void TDiskSearch::SearchSubdirectories(const WideString& dir, const WideString& rootDir,
                                       const WideString& mask, const WideString& fullMask,
                                       bool plainRelative, bool recurse, const TListing* listed) {
  WideString dirPath = platform::ExtractFilePath(fullMask);
  if (plainRelative && ResolvePath(dirPath, WideString(), archiver_.EffectiveBaseDir()).find(dir) ==
                           WideString::npos)
    dirPath = WithTrailingDelimiter(dir);
  const bool maskHasSeparator = mask.find(u'/') != WideString::npos;

  const bool reuseListing = listed && listed->DirPath == dirPath;
  const std::vector<TSearchRec> ownListing =
      reuseListing ? std::vector<TSearchRec>() : ListDirectories(dirPath);
  const std::vector<TSearchRec>& entries = reuseListing ? listed->Directories : ownListing;
  const WideString directory = ResolvedDirectory(dirPath);
  for (const TSearchRec& entry : entries) {
    if (aborted_)
      break;
    // `path` is written as the mask is, for matching it. Below, the search goes on in the
    // resolved form, which the next full mask takes: written with "//", "./" or "..", no
    // directory further down would match it and each would be entered without its entry.
    const WideString path = dirPath + entry.Name;
    const WideString resolved = directory + entry.Name;
    // A link to a directory, kept as a link, is a file that the listing of files could not
    // show: it is taken here, and never entered.
    if (entry.IsLink && !FollowLinks() && (entry.Attr & platform::faDirectory)) {
      if ((attributes_ & AnyPlainFile) == AnyPlainFile &&
          (WildcardMatch(path, fullMask) || WildcardMatch(path + u".", fullMask)))
        AcceptFound(entry, directory, rootDir);
      continue;
    }
    if (!(entry.Attr & platform::faDirectory) || entry.Name == u"." || entry.Name == u".." ||
        !Archivable(entry, true))
      continue;
    if (Excluded(resolved, true))
      continue;
    if ((attributes_ & platform::faDirectory) &&
        (WildcardMatch(path, fullMask) || WildcardMatch(path + u".", fullMask))) {
      if (AcceptFound(entry, directory, rootDir))
        SearchDirectory(resolved, rootDir, platform::ExtractFileName(mask), true);
      continue;
    }
    if (!recurse)
      continue;
    if (!maskHasSeparator)
      SearchDirectory(resolved, rootDir, mask, true);
    else if (HasWildcards(mask))
      SearchDirectory(resolved, rootDir, platform::ExtractFileName(fullMask), true);
  }
}

std::vector<TSearchRec> TDiskSearch::ListDirectories(const WideString& dirPath) const {
  std::vector<TSearchRec> directories;
  platform::TFileFinder finder;
  TSearchRec entry;
  for (bool found = finder.FindFirst(dirPath + u"*", SubdirectoryAttributes, entry); found;
       found = finder.FindNext(entry))
    if (entry.Attr & platform::faDirectory)
      directories.push_back(entry);
  return directories;
}

WideString TDiskSearch::ResolvedDirectory(const WideString& dirPath) const {
  return WithTrailingDelimiter(ResolvePath(dirPath, WideString(), archiver_.EffectiveBaseDir()));
}

bool TDiskSearch::AcceptFound(const TSearchRec& entry, const WideString& directory,
                              const WideString& rootDir) {
  const bool isDirectory = SearchAttributes(entry, FollowLinks()) & platform::faDirectory;
  WideString path = directory + entry.Name;
  if (isDirectory)
    path = WithTrailingDelimiter(path);
  if (Excluded(path, isDirectory))
    return false;
  QueueFoundFile(path, rootDir, entry);
  return true;
}

void TDiskSearch::QueueFoundFile(const WideString& path, const WideString& rootDir,
                                 const TSearchRec& entry) {
  bool confirm = true;
  archiver_.DoConfirmProcessFile(path, poAdd, confirm);
  if (!confirm)
    return;
  queuedStatus_.reset();
  // What the listing saw of an entry that is no link is all there is to ask of it.
  if (!entry.IsLink) {
    const platform::TFileInfo seen{entry.Attr, entry.Mode, entry.Size, entry.LastWriteTime};
    queuedStatus_.emplace(path, TPathStatus{seen, seen});
  }
  std::int32_t index = QueueFile(path, rootDir);
  queuedStatus_.reset();
  if (index < 0)
    return;
  TDirItem& item = items_.ItemAt(index);
  const bool isDirectory = SearchAttributes(entry, FollowLinks()) & platform::faDirectory;
  for (const WideString& mask : archiver_.NoCompressionMasks()) {
    if (MatchesDiskMask(path, mask, isDirectory, archiver_.EffectiveBaseDir())) {
      item.EntryCompressionMode = 0;
      item.Header.Method = item.ActualMethod = MethodStored;
      break;
    }
  }
  const auto size = static_cast<std::uint64_t>(
      item.Source().SourceStream ? item.Source().SourceStream->Size() : entry.Size);
  // The local header cannot grow once the data is written, so sizes that could reach the
  // marker while compressing are given the Zip64 field from the start.
  const bool zip64 = size >= Marker32 || archiver_.Zip64Mode() == zmAlways ||
                     (archiver_.Zip64Mode() == zmAuto && LocalHeaderNeedsZip64(size));
  if (zip64) {
    item.NeedsZip64 = true;
    item.Header.UncompressedSize = Marker32;
    item.Zip64UncompressedSize = size;
  } else {
    item.Header.UncompressedSize = static_cast<std::uint32_t>(size);
  }
}

std::int32_t TDiskSearch::QueueFile(const WideString& path, const WideString& rootDir) {
  const WideString& base = archiver_.EffectiveBaseDir();
  WideString name = MakeStoredName(path, rootDir, archiver_.Options().StorePath, base);
  if (IsDirectory(path) && !name.empty() && name.back() != u'/')
    name += u'/';
  std::uint32_t attributes = AttributesOf(path);
  std::string comment;
  archiver_.DoStoreFile(name, attributes, comment, path);

  std::int32_t index = ExistingItem(name);
  WideString indexedName;
  const bool added = index < 0;
  if (!added) {
    if (TakenInThisBatch(items_.ItemAt(index), path, name))
      return -1;
    if (!ReplacesExisting(items_.ItemAt(index), path, name))
      return -1;
    TDirItem& item = items_.ItemAt(index);
    item.Pending = true;
    item.Source().SourceFileName = path;
    item.Operation = poUpdate;
    indexedName = item.Name;
  } else {
    index = items_.Count();
    items_.SetCount(index + 1);
    items_.ItemAt(index) = TDirItem{};
    items_.ItemAt(index).Operation = poAdd;
  }

  InitItemFromFile(index, path);
  TDirItem& item = items_.ItemAt(index);
  // The index still knows the item by the name it had (a new one by none); renaming moves
  // it to the new name.
  item.Name = indexedName;
  if (added)
    items_.NameNewItem(index, name);
  else if (indexedName != name)
    items_.RenameItem(index, name);
  item.Header.NameLength = static_cast<std::uint16_t>(name.size());
  item.Header.ExternalAttributes = attributes;
  item.Comment = comment;
  item.Header.CommentLength = static_cast<std::uint16_t>(comment.size());
  item.ExtraFields.clear();
  return index;
}

// Another file of this batch has the name already (names stored without their paths): the
// later one is a failure, never a silent replacement of the first. Directories of one name
// are one entry.
bool TDiskSearch::TakenInThisBatch(const TDirItem& existing, const WideString& path,
                                   const WideString& name) {
  if (!existing.Pending || existing.Source().SourceFileName.empty() ||
      existing.Source().SourceFileName == path || name.ends_with(u'/'))
    return false;
  const EVZException error = EVZException::CreateFmt(
      neDuplicateName, {existing.Source().SourceFileName, path, name}, archiver_.Owner());
  TVZAction action = fxaIgnore;
  archiver_.DoProcessFileFailure(path, poAdd, error.NativeError(), error.ErrorCode(),
                                 platform::Utf8ToWide(error.what()), action);
  aborted_ = aborted_ || action == fxaAbort;
  return true;
}

std::int32_t TDiskSearch::ExistingItem(const WideString& name) const {
  // Names that differ in letter case are different files here: taking one for the other
  // would drop a file from the backup.
  std::int32_t index = items_.FindName(name);
  if (index < 0 || items_.ItemAt(index).Name == name)
    return index;
  for (std::int32_t i = 0; i < items_.Count(); ++i)
    if (items_.ItemAt(i).Name == name)
      return i;
  return -1;
}

bool TDiskSearch::ReplacesExisting(const TDirItem& existing, const WideString& path,
                                   WideString& name) {
  auto diskStamp = [&]() -> std::int32_t {
    auto info = platform::GetFileInfo(path);
    if (!info || (info->Attr & platform::faDirectory))
      return -1;
    return static_cast<std::int32_t>(DosDateTime(info->LastWriteTime));
  };
  return MayOverwrite(archiver_, path, name, diskStamp, [&] { return existing.DosStamp(); });
}

void TDiskSearch::InitItemFromFile(std::int32_t index, const WideString& path) {
  const WideString& base = archiver_.EffectiveBaseDir();
  WideString name = MakeStoredName(path, base, archiver_.Options().StorePath, base);
  if (name.empty())
    return;
  const bool isLink = KeptAsLink(path);
  const auto& info = isLink ? StatusOf(path).self : StatusOf(path).target;
  const bool isDirectory = !isLink && info && (info->Attr & platform::faDirectory);
  const std::int64_t modified = info ? info->LastWriteTime : Now();
  const std::uint32_t stamp = DosDateTime(modified);
  if (isDirectory && name.back() != u'/')
    name += u'/';

  TDirItem& item = items_.ItemAt(index);
  item.Name = name;
  item.Pending = true;
  item.Source().EntryPassword = archiver_.Password();
  item.Source().SourceFileName = path;
  // Kept by the item, not owned by the write: a second attempt finds it again.
  item.Source().SourceStream = isLink ? LinkTargetStream(path) : nullptr;
  item.Source().OwnsSourceStream = false;
  item.Source().SourceStreamPosition = 0;
  item.EntryCompressionMode = isDirectory ? 0 : archiver_.CompressionMode();

  TCentralDirHeader& h = item.Header;
  h = TCentralDirHeader{};
  h.Method = item.ActualMethod = archiver_.CompressionMethod();
  h.VersionNeeded = archiver_.Options().OEMFileNames ? VersionOem : VersionNtfs;
  h.VersionMadeBy = HostUnixByte | (h.VersionNeeded & 0xFF);
  h.Flag = archiver_.Password().empty() ? 0 : FlagEncrypted;
  item.ModifiedUtc = modified;
  h.Time = static_cast<std::uint16_t>(stamp & 0xFFFF);
  h.Date = static_cast<std::uint16_t>(stamp >> 16);
  h.Crc32 = 0xFFFFFFFF;
  h.NameLength = static_cast<std::uint16_t>(name.size());
  h.ExternalAttributes = AttributesOf(path);
  if (isDirectory) {
    h.Method = MethodStored;
    h.Crc32 = 0;
    h.Flag = FlagDirectory;
  }
}

bool TDiskSearch::Excluded(const WideString& path, bool isDirectory) const {
  for (const WideString& mask : exclusions_)
    if (MatchesDiskMask(path, mask, isDirectory, archiver_.EffectiveBaseDir()))
      return true;
  return false;
}

std::uint32_t TDiskSearch::AttributesOf(const WideString& path) const {
  if (KeptAsLink(path))
    if (const auto& link = StatusOf(path).self)
      return platform::ExternalAttributes(platform::faArchive, link->Mode);
  if (const auto& info = StatusOf(path).target)
    return platform::ExternalAttributes(info->Attr, info->Mode);
  return AttrArchive;
}

bool TDiskSearch::FollowLinks() const {
  return archiver_.Options().FollowLinks || followingNamed_;
}

bool TDiskSearch::KeptAsLink(const WideString& path) const {
  if (FollowLinks())
    return false;
  const auto& info = StatusOf(path).self;
  return info && platform::IsLinkMode(info->Mode);
}

bool TDiskSearch::IsDirectory(const WideString& path) const {
  if (KeptAsLink(path))
    return false;
  const auto& info = StatusOf(path).target;
  return info && (info->Attr & platform::faDirectory);
}

const TDiskSearch::TPathStatus& TDiskSearch::StatusOf(const WideString& path) const {
  if (!queuedStatus_ || queuedStatus_->first != path) {
    std::optional<platform::TFileInfo> self = platform::GetLinkInfo(path);
    // Only a link leads elsewhere: of anything else both answers are the same.
    std::optional<platform::TFileInfo> target =
        self && !platform::IsLinkMode(self->Mode) ? self : platform::GetFileInfo(path);
    queuedStatus_.emplace(path, TPathStatus{std::move(self), std::move(target)});
  }
  return queuedStatus_->second;
}

} // namespace vorlune
