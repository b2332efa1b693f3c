#include "archiver/container/rollback_journal.h"

#include "archiver/container/byte_io.h"
#include "archiver/errors.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <zlib.h>

namespace vorlune {

namespace {

constexpr char SignatureV1[] = "VZJOURN1";
constexpr char SignatureV2[] = "VZJOURN2";
constexpr char SignatureV3[] = "VZJOURN3";
constexpr char EndMarker[] = "JEND";
constexpr std::int64_t SignatureSize = 8;
constexpr std::int64_t HeaderSizeV1 = 40;
constexpr std::int64_t HeaderSizeV2 = 56;
constexpr std::int64_t HeaderSizeV3 = 64;
constexpr std::int64_t TrailerSize = 8;
constexpr std::int64_t PrefixWindow = 64 * 1024;
constexpr std::int64_t CopyBlock = 1 << 20;
constexpr std::uint32_t SuperUser = 0;
constexpr std::uint32_t WritableByOthers = 0022;
constexpr std::uint32_t OpenToOthers = 0077;
// A journal holds the archive's bytes, which its group or others need not be allowed to read;
// closed to them, nobody else can hold it locked either.
constexpr std::uint32_t JournalPermissions = 0600;

} // namespace

struct TJournalHeader {
  int version = 3;
  // Cut short before its header was whole: it describes no update.
  bool cut = false;
  std::int64_t length = 0;
  std::int64_t from = 0;
  std::uint32_t headCrc = 0; // of the archive's first bytes, up to PrefixWindow
  std::uint32_t nearCrc = 0; // of the bytes just before `from`, up to PrefixWindow
  std::uint64_t device = 0;
  std::uint64_t fileNumber = 0;
  std::int64_t stubSize = -1; // -1 where the version does not record it
  std::int64_t birthTime = 0; // of the archive file; 0 where unknown

  std::int64_t Size() const {
    return version == 1 ? HeaderSizeV1 : version == 2 ? HeaderSizeV2 : HeaderSizeV3;
  }
  std::int64_t TailSize() const { return length - from; }

  // Always the current version.
  Bytes Encode() const {
    Bytes bytes(SignatureV3, SignatureV3 + SignatureSize);
    TByteWriter out(bytes);
    out.U64(static_cast<std::uint64_t>(length));
    out.U64(static_cast<std::uint64_t>(from));
    out.U32(headCrc);
    out.U32(nearCrc);
    out.U64(device);
    out.U64(fileNumber);
    out.U64(static_cast<std::uint64_t>(stubSize));
    out.U64(static_cast<std::uint64_t>(birthTime));
    return bytes;
  }

  // The version whose signature `bytes` start with; 0 for none.
  static int VersionOf(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < SignatureSize)
      return 0;
    if (std::memcmp(bytes.data(), SignatureV3, SignatureSize) == 0)
      return 3;
    if (std::memcmp(bytes.data(), SignatureV2, SignatureSize) == 0)
      return 2;
    return std::memcmp(bytes.data(), SignatureV1, SignatureSize) == 0 ? 1 : 0;
  }

  // The header at the start of `bytes`. Nothing when they hold no journal, or a header that
  // describes no possible update; a header cut short is marked `cut`.
  static std::optional<TJournalHeader> Decode(std::span<const std::uint8_t> bytes) {
    TJournalHeader header;
    header.version = VersionOf(bytes);
    if (header.version == 0)
      return IsStartOfSignature(bytes) ? std::optional(Cut()) : std::nullopt;
    if (static_cast<std::int64_t>(bytes.size()) < header.Size())
      return Cut();
    TByteReader in(bytes.subspan(SignatureSize));
    header.length = static_cast<std::int64_t>(in.U64());
    header.from = static_cast<std::int64_t>(in.U64());
    header.headCrc = in.U32();
    header.nearCrc = in.U32();
    if (header.version >= 2) {
      header.device = in.U64();
      header.fileNumber = in.U64();
      header.stubSize = static_cast<std::int64_t>(in.U64());
      if (header.stubSize < 0)
        return std::nullopt;
    }
    if (header.version == 3)
      header.birthTime = static_cast<std::int64_t>(in.U64());
    if (header.from < 0 || header.length < header.from)
      return std::nullopt;
    return header;
  }

private:
  // A file cut before its signature was whole: empty, or the signature's first bytes.
  static bool IsStartOfSignature(std::span<const std::uint8_t> bytes) {
    return bytes.empty() || (bytes.size() < SignatureSize &&
                             std::memcmp(bytes.data(), SignatureV3, bytes.size()) == 0);
  }
  static TJournalHeader Cut() {
    TJournalHeader header;
    header.cut = true;
    return header;
  }
};

namespace {

TUpdateStageObserver stageObserver = nullptr;

using platform::Utf8ToWide;
using platform::WideToUtf8;

// Whether the directory of `file` takes new files. A journal that cannot be made although it
// does (its name is held: a journal in use, one Windows has not let go of yet) must stop the
// update rather than leave it without a journal on the disk.
bool DirectoryTakesNewFiles(const WideString& file) {
  WideString probe;
  try {
    platform::CreateUniqueFile(platform::ExtractFilePath(file) + u".vzprobe", 0600, probe);
  } catch (const platform::EOSError&) {
    return false;
  }
  platform::DeleteFile(probe);
  return true;
}

std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* bytes, std::int64_t count) {
  return static_cast<std::uint32_t>(crc32_z(crc, bytes, static_cast<z_size_t>(count)));
}

std::uint32_t CrcOfRange(platform::TStream& archive, std::int64_t at, std::int64_t count) {
  Bytes bytes(static_cast<std::size_t>(count));
  archive.SetPosition(at);
  archive.ReadBuffer(bytes.data(), count);
  return Crc(0, bytes.data(), count);
}

// The journal for `archive` of an update that changes it from `from` on. The bytes in front
// of `from`, which the update keeps, tell the archive from a file put in its place since.
TJournalHeader HeaderFor(platform::TStream& archive, std::int64_t from) {
  const std::int64_t window = std::min(from, PrefixWindow);
  TJournalHeader header;
  header.length = archive.Size();
  header.from = from;
  header.headCrc = CrcOfRange(archive, 0, window);
  header.nearCrc = CrcOfRange(archive, from - window, window);
  return header;
}

bool KeepsPrefixOf(const TJournalHeader& header, platform::TStream& archive) {
  if (archive.Size() < header.from)
    return false;
  const TJournalHeader now = HeaderFor(archive, header.from);
  return now.headCrc == header.headCrc && now.nearCrc == header.nearCrc;
}

bool SameFile(const platform::TFileIdentity& a, const platform::TFileIdentity& b) {
  return a.Device == b.Device && a.Number == b.Number;
}

// Copies `count` bytes from `from` to `to`, adding them to `crc`.
void CopyCounting(platform::TStream& from, platform::TStream& to, std::int64_t count,
                  std::uint32_t& crc) {
  Bytes buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, CopyBlock)));
  while (count > 0) {
    const std::int64_t n = std::min<std::int64_t>(count, CopyBlock);
    from.ReadBuffer(buffer.data(), n);
    crc = Crc(crc, buffer.data(), n);
    to.WriteBuffer(buffer.data(), n);
    count -= n;
  }
}

void WriteRecord(platform::TStream& journal, platform::TStream& archive,
                 const TJournalHeader& header) {
  const Bytes head = header.Encode();
  journal.WriteBuffer(head.data(), HeaderSizeV3);
  std::uint32_t crc = Crc(0, head.data(), HeaderSizeV3);
  archive.SetPosition(header.from);
  CopyCounting(archive, journal, header.TailSize(), crc);
  Bytes trailer;
  TByteWriter(trailer).U32(crc);
  trailer.insert(trailer.end(), EndMarker, EndMarker + 4);
  journal.WriteBuffer(trailer.data(), TrailerSize);
}

// The header of the journal file, whole or cut short; nothing when it is no journal.
std::optional<TJournalHeader> ReadHeader(platform::TStream& journal) {
  Bytes head(HeaderSizeV3);
  journal.SetPosition(0);
  head.resize(static_cast<std::size_t>(journal.Read(head.data(), HeaderSizeV3)));
  return TJournalHeader::Decode(head);
}

// Whether the journal holds all its header promises, with a sound checksum.
bool IsComplete(platform::TStream& journal, const TJournalHeader& header) {
  if (header.cut || journal.Size() - header.Size() - TrailerSize != header.TailSize())
    return false;
  Bytes buffer(static_cast<std::size_t>(std::max(header.Size(), CopyBlock)));
  journal.SetPosition(0);
  journal.ReadBuffer(buffer.data(), header.Size());
  std::uint32_t crc = Crc(0, buffer.data(), header.Size());
  for (std::int64_t left = header.TailSize(); left > 0;) {
    const std::int64_t n = std::min(left, CopyBlock);
    journal.ReadBuffer(buffer.data(), n);
    crc = Crc(crc, buffer.data(), n);
    left -= n;
  }
  std::uint8_t trailer[TrailerSize];
  journal.ReadBuffer(trailer, TrailerSize);
  return LoadLE32(trailer) == crc && std::memcmp(trailer + 4, EndMarker, 4) == 0;
}

// Writes the saved bytes back behind `from` and gives the archive its old length.
void RestoreArchive(platform::TStream& journal, platform::TStream& archive,
                    const TJournalHeader& header) {
  archive.SetSize(header.from);
  archive.SetPosition(header.from);
  journal.SetPosition(header.Size());
  std::uint32_t ignored = 0;
  CopyCounting(journal, archive, header.TailSize(), ignored);
  archive.Flush();
}

// A window on the saved bytes of the journal file; reading only.
class TTailView : public platform::TStream {
public:
  TTailView(platform::TStream& file, std::int64_t start, std::int64_t size)
      : file_(file), start_(start), size_(size) {}

  std::int64_t Read(void* buffer, std::int64_t count) override {
    count = std::min(count, size_ - Position());
    return count > 0 ? file_.Read(buffer, count) : 0;
  }
  std::int64_t Write(const void*, std::int64_t) override {
    throw platform::EStreamError("The saved bytes of an update cannot be changed");
  }
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
    const std::int64_t base = origin == platform::TSeekOrigin::soBeginning ? 0
                              : origin == platform::TSeekOrigin::soEnd     ? size_
                                                                           : Position();
    // An offset from a damaged catalogue must not reach the journal's own records.
    if (base + offset < 0 || base + offset > size_)
      throw platform::EStreamError("Position outside the saved bytes of an update");
    return file_.Seek(start_ + base + offset, platform::TSeekOrigin::soBeginning) - start_;
  }
  std::int64_t Size() override { return size_; }
  void SetSize(std::int64_t) override {
    throw platform::EStreamError("The saved bytes of an update cannot be changed");
  }

private:
  std::int64_t Position() { return file_.Position() - start_; }

  platform::TStream& file_;
  std::int64_t start_;
  std::int64_t size_;
};

[[noreturn]] void ReportUnfinished(const WideString& archive, const std::string& reason,
                                   const platform::TComponent* owner) {
  throw EVZException::CreateFmt(neUnfinishedUpdate, {archive, Utf8ToWide(reason)}, owner);
}

// The journal `name` is ours but cannot be applied: both files stay as they are.
[[noreturn]] void ReportUnappliable(const WideString& archive, const WideString& name,
                                    const std::string& reason, const platform::TComponent* owner) {
  ReportUnfinished(
      archive, "its journal \"" + WideToUtf8(name) + "\" cannot be rolled back: " + reason, owner);
}

// Why `e` happened, in the system's words where it has them.
std::string ReasonOf(const platform::Exception& e) {
  if (const auto* os = dynamic_cast<const platform::EOSError*>(&e))
    return platform::SystemMessage(os->ErrorNumber());
  return e.what();
}

const char* const UpdaterAlive = "another process is updating it";
const char* const WayOut = "vzip --discard-journal removes it";

// How far a journal must be tied to its archive to be taken.
enum class TTrust {
  Automatic, // by the opening: the archive's own, of the current version
  ByHand,    // asked for: any version, written for any file of the archive's name, also by
             // the user who runs this
};

// Where a journal lies.
enum class TPlace {
  Beside,    // `<archive>.journal`
  OwnFolder, // the user's own journal folder, named for the archive's device and file number
};

// The journal's name of `archive` (the file `identity`) at `place`; empty where the user has
// no folder of their own (made when `make` asks).
WideString JournalName(const WideString& archive, const platform::TFileIdentity& identity,
                       TPlace place, bool make) {
  if (place == TPlace::Beside)
    return TRollbackJournal::NameFor(archive);
  const WideString folder = platform::OwnJournalDirectory(make);
  if (folder.empty())
    return {};
  return platform::IncludeTrailingPathDelimiter(folder) +
         Utf8ToWide(std::to_string(identity.Device) + "-" + std::to_string(identity.Number) +
                    ".journal");
}

constexpr TPlace Places[] = {TPlace::Beside, TPlace::OwnFolder};

// What has a journal's name, as far as taking it goes.
struct TJournalLook {
  std::string refusal; // why it is none of this archive's; empty when it is one
  std::optional<TJournalHeader> header;
  platform::TFileIdentity identity; // of the journal file
};

TJournalLook Refused(std::string reason) {
  TJournalLook look;
  look.refusal = std::move(reason);
  return look;
}

// Who may have written a journal at `place` for `archive`.
std::string OwnerRefusal(const platform::TFileIdentity& journal,
                         const platform::TFileIdentity& archive, TPlace place, TTrust trust) {
  const std::uint32_t owner = journal.Owner;
  if (place == TPlace::OwnFolder) {
    // Only the user's own updates write there.
    if (owner != platform::EffectiveUserId())
      return "it belongs to another user";
    if (journal.Mode & OpenToOthers)
      return "users other than its owner may use it";
    return {};
  }
  if (owner != archive.Owner && owner != SuperUser &&
      !(trust == TTrust::ByHand && owner == platform::EffectiveUserId()))
    return "it belongs to another user";
  if (journal.Mode & WritableByOthers)
    return "users other than its owner may write it";
  return {};
}

// Looks at `name` without following a link, waiting on a FIFO or reading a device.
TJournalLook LookAt(const WideString& name, const platform::TFileIdentity& archive, TPlace place,
                    TTrust trust) {
  TJournalLook look;
  const auto info = platform::GetLinkInfo(name);
  if (info && platform::IsLinkMode(info->Mode))
    return Refused("it is a symbolic link");
  if (info && !platform::IsRegularMode(info->Mode))
    return Refused("it is not a regular file");
  std::unique_ptr<platform::TFileStream> file;
  try {
    file = platform::OpenRegularFile(name, platform::fmOpenRead | platform::fmShareDenyNone);
    look.identity = file->Identity();
  } catch (const platform::EOSError& e) {
    return Refused("it cannot be read: " + platform::SystemMessage(e.ErrorNumber()));
  }
  if (std::string refusal = OwnerRefusal(look.identity, archive, place, trust); !refusal.empty())
    return Refused(std::move(refusal));
  look.header = ReadHeader(*file);
  if (!look.header)
    return Refused("it is not a journal");
  if (trust == TTrust::ByHand || look.header->cut)
    return look;
  const TJournalHeader& header = *look.header;
  if (header.version < 2)
    look.refusal = "it was written by an older version of the program; roll it back or "
                   "discard it by hand";
  // A file deleted and made anew may get the same number at once; where the file system keeps
  // the time a file was made, that tells them apart.
  else if (header.device != archive.Device || header.fileNumber != archive.Number ||
           (header.birthTime != 0 && archive.BirthTime != 0 &&
            header.birthTime != archive.BirthTime))
    look.refusal = "it was written for another file of that name";
  return look;
}

std::string LeftAlone(const WideString& name, const WideString& archive,
                      const std::string& reason) {
  return WideToUtf8(name) + ": left alone, not a journal of " + WideToUtf8(archive) + ": " + reason;
}

// Opens the journal `name` locked, as its updater holds it until it ends: a lock refused
// means the updater is alive.
std::unique_ptr<platform::TFileStream>
LockJournal(const WideString& name, const WideString& archive, const platform::TComponent* owner) {
  try {
    return platform::OpenRegularFile(name, platform::fmOpenRead | platform::fmShareExclusive);
  } catch (const platform::EOSError& e) {
    if (e.ErrorNumber() == EWOULDBLOCK)
      ReportUnfinished(archive, UpdaterAlive, owner);
    return nullptr;
  }
}

// Removes what has the journal's name of `archive`, as asked; a directory is no journal.
void RemoveByHand(const WideString& name, const WideString& archive,
                  const platform::TComponent* owner, const TJournalNotice& notice) {
  const auto info = platform::GetLinkInfo(name);
  if (info && platform::IsDirectoryMode(info->Mode))
    throw platform::EOSError("Cannot discard the journal", WideToUtf8(name), EISDIR);
  std::unique_ptr<platform::TFileStream> held;
  if (info && platform::IsRegularMode(info->Mode))
    held = LockJournal(name, archive, owner);
  if (!platform::DeleteFile(name))
    throw platform::EOSError("Cannot discard the journal", WideToUtf8(name),
                             errno ? errno : EACCES);
  held.reset();
  platform::FlushDirectoryOf(name);
  notice(WideToUtf8(name) + ": discarded; the archive was kept as found");
}

// Creates the journal `name` of the archive file `identity`, refusing whatever has the name.
std::unique_ptr<platform::TFileStream>
CreateJournal(const WideString& name, const platform::TFileIdentity& identity, TPlace place) {
  try {
    return platform::CreateNewFile(name, JournalPermissions);
  } catch (const platform::EOSError& e) {
    if (e.ErrorNumber() != EEXIST)
      throw;
    const TJournalLook look = LookAt(name, identity, place, TTrust::Automatic);
    std::string why = look.refusal.empty() ? std::string("a new one") : look.refusal;
    // A journal of ours that is of no more use can be removed by hand.
    if (look.header)
      why += "; " + std::string(WayOut);
    throw platform::EOSError("Cannot create the rollback journal", WideToUtf8(name), EEXIST,
                             "its name is taken by a file that is not a journal of this "
                             "archive (" +
                                 why + "); the archive was not changed");
  }
}

// Writes the saved bytes back; a failure part-way leaves the journal for the next opening.
void RestoreOrReport(platform::TStream& journal, platform::TStream& archive,
                     const TJournalHeader& header, const WideString& archiveName,
                     const WideString& name, const platform::TComponent* owner) {
  if (!name.empty()) {
    // Told before anything is cut where it can be: the archive then stays as it is.
    const std::int64_t growth = header.length - archive.Size();
    const std::int64_t free = platform::DiskFree(archiveName);
    const std::int64_t limit = platform::FileSizeLimit();
    const int lack = growth > 0 && free >= 0 && free < growth ? ENOSPC
                     : limit >= 0 && header.length > limit    ? EFBIG
                                                              : 0;
    if (lack)
      ReportUnappliable(archiveName, name,
                        "the archive could not be written back (" + platform::SystemMessage(lack) +
                            "); it was not changed",
                        owner);
  }
  try {
    RestoreArchive(journal, archive, header);
  } catch (const platform::Exception& e) {
    if (name.empty())
      throw;
    ReportUnappliable(archiveName, name,
                      "the archive could not be written back (" + ReasonOf(e) +
                          "); the journal stays and the next opening tries again",
                      owner);
  }
}

// The first bytes of every record the update writes at the start of its rewrite: an entry's
// local header, the central directory, or the end records.
bool StartsAsUpdateWrites(const Bytes& bytes) {
  static const std::uint8_t Records[][4] = {
      {'P', 'K', 3, 4}, {'P', 'K', 1, 2}, {'P', 'K', 6, 6}, {'P', 'K', 5, 6}};
  return std::any_of(std::begin(Records), std::end(Records), [&](const std::uint8_t* record) {
    return std::memcmp(bytes.data(), record, bytes.size()) == 0;
  });
}

} // namespace

void SetUpdateStageObserver(TUpdateStageObserver observer) {
  stageObserver = observer;
}

void ReachUpdateStage(TUpdateStage stage) {
  if (stageObserver)
    stageObserver(stage);
}

WideString TRollbackJournal::NameFor(const WideString& archive) {
  return archive + u".journal";
}

bool TRollbackJournal::AnyFor(const WideString& archive) {
  if (platform::GetLinkInfo(NameFor(archive)))
    return true;
  try {
    const platform::TFileIdentity identity =
        platform::TFileStream(archive, platform::fmOpenRead | platform::fmShareDenyNone).Identity();
    const WideString own = JournalName(archive, identity, TPlace::OwnFolder, false);
    return !own.empty() && platform::GetLinkInfo(own).has_value();
  } catch (const platform::EOSError&) {
    return false;
  }
}

std::unique_ptr<TRollbackJournal> TRollbackJournal::Begin(platform::TFileStream& archive,
                                                          std::int64_t from, std::int64_t stubSize,
                                                          const platform::TComponent* owner) {
  RefuseUnfinished(archive, owner);
  const platform::TFileIdentity identity = archive.Identity();
  WideString name = NameFor(archive.FileName());
  std::unique_ptr<platform::TFileStream> file;
  try {
    file = CreateJournal(name, identity, TPlace::Beside);
  } catch (const platform::EOSError& e) {
    // A folder that takes no new file (the archive alone is writable): the journal goes to
    // the user's own folder, where the next opening of this file finds it. Without one the
    // update cannot survive a crash, and does not start.
    if ((e.ErrorNumber() != EACCES && e.ErrorNumber() != EPERM && e.ErrorNumber() != EROFS) ||
        DirectoryTakesNewFiles(archive.FileName()))
      throw;
    const WideString own = JournalName(archive.FileName(), identity, TPlace::OwnFolder, true);
    if (own.empty())
      throw platform::EOSError("Cannot create the rollback journal", WideToUtf8(name),
                               e.ErrorNumber(),
                               "the archive's folder takes no new file and the user has no "
                               "folder of their own to keep it in; the archive was not changed");
    name = own;
    file = CreateJournal(name, identity, TPlace::OwnFolder);
  }
  try {
    TJournalHeader header = HeaderFor(archive, from);
    header.device = identity.Device;
    header.fileNumber = identity.Number;
    header.stubSize = stubSize;
    header.birthTime = identity.BirthTime;
    WriteRecord(*file, archive, header);
    ReachUpdateStage(TUpdateStage::JournalWritten);
    file->Flush();
    platform::FlushDirectoryOf(name);
    ReachUpdateStage(TUpdateStage::JournalFlushed);
    return std::unique_ptr<TRollbackJournal>(
        new TRollbackJournal(std::move(file), name, archive.FileName(), header, owner));
  } catch (const platform::EStreamError&) {
    file.reset();
    platform::DeleteFile(name);
    const int error = platform::LastShortWriteError();
    throw platform::EOSError("Cannot write the rollback journal", WideToUtf8(name),
                             error ? error : EIO);
  } catch (...) {
    file.reset();
    platform::DeleteFile(name);
    throw;
  }
}

std::unique_ptr<TRollbackJournal> TRollbackJournal::BeginUnnamed(platform::TStream& archive,
                                                                 std::int64_t from,
                                                                 const WideString& tempDir) {
  auto file = platform::CreateUnnamedTempFile(tempDir);
  TJournalHeader header;
  header.length = archive.Size();
  header.from = from;
  WriteRecord(*file, archive, header);
  return std::unique_ptr<TRollbackJournal>(
      new TRollbackJournal(std::move(file), WideString(), WideString(), header, nullptr));
}

TRollbackJournal::TRollbackJournal(std::unique_ptr<platform::TFileStream> file, WideString name,
                                   WideString archive, const TJournalHeader& header,
                                   const platform::TComponent* owner)
    : file_(std::move(file)), name_(std::move(name)), archive_(std::move(archive)),
      from_(header.from), length_(header.length), owner_(owner),
      tail_(std::make_unique<TTailView>(*file_, header.Size(), header.TailSize())) {}

TRollbackJournal::~TRollbackJournal() = default;

void TRollbackJournal::Commit(platform::TStream& archive) {
  tail_.reset();
  if (!name_.empty()) {
    archive.Flush();
    ReachUpdateStage(TUpdateStage::ArchiveFlushed);
    // Emptied first: a journal that then cannot be deleted is no longer complete, and the
    // next opening removes it instead of undoing the update.
    file_->SetSize(0);
    platform::DeleteFile(name_);
    // The caller makes the archive's folder durable; the user's own folder is another.
    if (platform::ExtractFilePath(name_) != platform::ExtractFilePath(archive_))
      platform::FlushDirectoryOf(name_);
  }
  file_.reset();
}

void TRollbackJournal::Rollback(platform::TStream& archive) {
  TJournalHeader header;
  header.length = length_;
  header.from = from_;
  RestoreOrReport(*file_, archive, header, archive_, name_, owner_);
  tail_.reset();
  if (!name_.empty())
    platform::DeleteFile(name_);
  file_.reset();
}

void TRollbackJournal::RefuseUnfinished(const platform::TFileStream& archive,
                                        const platform::TComponent* owner) {
  // Left by a rollback that failed while the archive stayed open: only the next opening may
  // use it, and no new update may change the archive meanwhile.
  const platform::TFileIdentity identity = archive.Identity();
  for (const TPlace place : Places) {
    const WideString name = JournalName(archive.FileName(), identity, place, false);
    if (!name.empty() && platform::GetLinkInfo(name) &&
        LookAt(name, identity, place, TTrust::Automatic).refusal.empty())
      ReportUnfinished(archive.FileName(),
                       "an earlier update of it must be rolled back first; open it again", owner);
  }
}

void TRollbackJournal::Discard(const WideString& archive, const TJournalNotice& notice) {
  platform::TFileIdentity identity;
  try {
    identity =
        platform::TFileStream(archive, platform::fmOpenRead | platform::fmShareDenyNone).Identity();
  } catch (const platform::EOSError&) {
    return;
  }
  for (const TPlace place : Places) {
    const WideString name = JournalName(archive, identity, place, false);
    if (name.empty() || !platform::GetLinkInfo(name))
      continue;
    // The new file need not be the old one: any journal of ours of that name goes.
    const TJournalLook look = LookAt(name, identity, place, TTrust::ByHand);
    if (!look.refusal.empty()) {
      notice(LeftAlone(name, archive, look.refusal));
      continue;
    }
    const auto held = LockJournal(name, archive, nullptr);
    if (!held || !SameFile(held->Identity(), look.identity))
      continue;
    platform::DeleteFile(name);
    platform::FlushDirectoryOf(name);
  }
}

std::unique_ptr<TFoundJournal> TFoundJournal::Find(platform::TFileStream& archive,
                                                   TVZJournalAction action,
                                                   const platform::TComponent* owner,
                                                   const TJournalNotice& notice) {
  const WideString& archiveName = archive.FileName();
  const platform::TFileIdentity identity = archive.Identity();
  for (const TPlace place : Places) {
    const WideString name = JournalName(archiveName, identity, place, false);
    if (name.empty() || !platform::GetLinkInfo(name))
      continue;
    if (action == jaDiscard) {
      RemoveByHand(name, archiveName, owner, notice);
      continue;
    }
    const TJournalLook look =
        LookAt(name, identity, place, action == jaRollBack ? TTrust::ByHand : TTrust::Automatic);
    if (!look.refusal.empty()) {
      if (action == jaRollBack)
        ReportUnappliable(archiveName, name, look.refusal, owner);
      notice(LeftAlone(name, archiveName, look.refusal));
      continue;
    }
    // Held locked from here on; the file looked at must be the one locked.
    auto held = LockJournal(name, archiveName, owner);
    if (!held || !SameFile(held->Identity(), look.identity)) {
      if (action == jaRollBack)
        ReportUnappliable(archiveName, name, "it changed while it was looked at", owner);
      notice(LeftAlone(name, archiveName, "it changed while it was looked at"));
      continue;
    }
    return std::unique_ptr<TFoundJournal>(
        new TFoundJournal(std::move(held), name, archiveName, identity, *look.header, owner));
  }
  return nullptr;
}

TFoundJournal::TFoundJournal(std::unique_ptr<platform::TFileStream> file, WideString name,
                             WideString archive, const platform::TFileIdentity& identity,
                             const TJournalHeader& header, const platform::TComponent* owner)
    : file_(std::move(file)), name_(std::move(name)), archive_(std::move(archive)),
      identity_(identity), header_(std::make_unique<TJournalHeader>(header)), owner_(owner) {}

TFoundJournal::~TFoundJournal() = default;

std::int64_t TFoundJournal::StubSize() const {
  return header_->stubSize;
}

std::string TFoundJournal::NotLeftByItsUpdate(platform::TStream& archive) const {
  if (header_->cut)
    return {};
  if (!KeepsPrefixOf(*header_, archive))
    return "it no longer holds the bytes that the update kept";
  // What lies at the start of the rewrite is the update's own record, or nothing yet.
  if (archive.Size() <= header_->from)
    return {};
  Bytes first(static_cast<std::size_t>(std::min<std::int64_t>(4, archive.Size() - header_->from)));
  archive.SetPosition(header_->from);
  archive.ReadBuffer(first.data(), static_cast<std::int64_t>(first.size()));
  if (!StartsAsUpdateWrites(first))
    return "it holds bytes at offset " + std::to_string(header_->from) +
           " that the update did not write";
  return {};
}

void TFoundJournal::LeaveAlone(const std::string& reason, const TJournalNotice& notice) {
  notice(WideToUtf8(archive_) + ": kept the archive as found, as it is not what an interrupted " +
         "update left (" + reason + "); its journal " + WideToUtf8(name_) + " was left alone; " +
         WayOut);
  file_.reset();
}

void TFoundJournal::Discard(const TJournalNotice& notice) {
  // Deleted while it is locked, so that no updater takes it meanwhile.
  if (!platform::DeleteFile(name_)) {
    notice(WideToUtf8(archive_) + ": kept the archive as found; the journal of an interrupted " +
           "update, " + WideToUtf8(name_) +
           ", cannot be removed: " + platform::SystemMessage(errno ? errno : EACCES));
    return;
  }
  file_.reset();
  platform::FlushDirectoryOf(name_);
  notice(WideToUtf8(archive_) +
         ": kept the archive as found; an interrupted update's journal was discarded");
}

void TFoundJournal::RollBack(const TJournalNotice& notice) {
  if (!IsComplete(*file_, *header_))
    ReportUnappliable(archive_, name_, "it is incomplete", owner_);
  std::unique_ptr<platform::TFileStream> archive;
  try {
    // Told by what it is before it is locked or written: a name that now leads elsewhere,
    // through a link or not, is left alone.
    archive = platform::OpenSameFile(
        archive_, platform::fmOpenReadWrite | platform::fmShareDenyWrite, identity_);
  } catch (const platform::EOSError& e) {
    if (e.ErrorNumber() == EWOULDBLOCK)
      ReportUnfinished(archive_, UpdaterAlive, owner_);
    ReportUnappliable(archive_, name_,
                      "the archive cannot be written: " + platform::SystemMessage(e.ErrorNumber()),
                      owner_);
  }
  if (!archive)
    ReportUnappliable(archive_, name_, "the archive was replaced while it was read", owner_);
  // A file put in the archive's place since, or changed in front of T, is not what the
  // journal's bytes continue.
  if (!KeepsPrefixOf(*header_, *archive))
    ReportUnappliable(archive_, name_, "the archive no longer holds the bytes that the update kept",
                      owner_);
  RestoreOrReport(*file_, *archive, *header_, archive_, name_, owner_);
  archive.reset();
  platform::DeleteFile(name_);
  file_.reset();
  platform::FlushDirectoryOf(name_);
  notice("rolled back an interrupted update of " + WideToUtf8(archive_));
}

} // namespace vorlune
