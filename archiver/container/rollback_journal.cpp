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
constexpr char EndMarker[] = "JEND";
constexpr std::int64_t SignatureSize = 8;
constexpr std::int64_t HeaderSizeV1 = 40;
constexpr std::int64_t HeaderSizeV2 = 56;
constexpr std::int64_t TrailerSize = 8;
constexpr std::int64_t PrefixWindow = 64 * 1024;
constexpr std::int64_t CopyBlock = 1 << 20;
constexpr std::uint32_t SuperUser = 0;
constexpr std::uint32_t WritableByOthers = 0022;
// A journal holds the archive's bytes: readable by whoever may read the archive, written by
// its owner alone.
constexpr std::uint32_t JournalPermissions = 0644;

} // namespace

struct TJournalHeader {
  int version = 2;
  // Cut short before its header was whole: it describes no update.
  bool cut = false;
  std::int64_t length = 0;
  std::int64_t from = 0;
  std::uint32_t headCrc = 0; // of the archive's first bytes, up to PrefixWindow
  std::uint32_t nearCrc = 0; // of the bytes just before `from`, up to PrefixWindow
  std::uint64_t device = 0;
  std::uint64_t fileNumber = 0;
  std::int64_t stubSize = -1; // -1 where the version does not record it

  std::int64_t Size() const { return version == 1 ? HeaderSizeV1 : HeaderSizeV2; }
  std::int64_t TailSize() const { return length - from; }

  // Always the current version.
  Bytes Encode() const {
    Bytes bytes(SignatureV2, SignatureV2 + SignatureSize);
    TByteWriter out(bytes);
    out.U64(static_cast<std::uint64_t>(length));
    out.U64(static_cast<std::uint64_t>(from));
    out.U32(headCrc);
    out.U32(nearCrc);
    out.U64(device);
    out.U64(fileNumber);
    out.U64(static_cast<std::uint64_t>(stubSize));
    return bytes;
  }

  // The version whose signature `bytes` start with; 0 for none.
  static int VersionOf(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < SignatureSize)
      return 0;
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
    if (header.version == 2) {
      header.device = in.U64();
      header.fileNumber = in.U64();
      header.stubSize = static_cast<std::int64_t>(in.U64());
      if (header.stubSize < 0)
        return std::nullopt;
    }
    if (header.from < 0 || header.length < header.from)
      return std::nullopt;
    return header;
  }

private:
  // A file cut before its signature was whole: empty, or the signature's first bytes.
  static bool IsStartOfSignature(std::span<const std::uint8_t> bytes) {
    return bytes.size() < SignatureSize &&
           std::memcmp(bytes.data(), SignatureV2, bytes.size()) == 0;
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
  journal.WriteBuffer(head.data(), HeaderSizeV2);
  std::uint32_t crc = Crc(0, head.data(), HeaderSizeV2);
  archive.SetPosition(header.from);
  CopyCounting(archive, journal, header.TailSize(), crc);
  Bytes trailer;
  TByteWriter(trailer).U32(crc);
  trailer.insert(trailer.end(), EndMarker, EndMarker + 4);
  journal.WriteBuffer(trailer.data(), TrailerSize);
}

// The header of the journal file, whole or cut short; nothing when it is no journal.
std::optional<TJournalHeader> ReadHeader(platform::TStream& journal) {
  Bytes head(HeaderSizeV2);
  journal.SetPosition(0);
  head.resize(static_cast<std::size_t>(journal.Read(head.data(), HeaderSizeV2)));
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

// The journal is ours but cannot be applied: both files stay as they are.
[[noreturn]] void ReportUnappliable(const WideString& archive, const std::string& reason,
                                    const platform::TComponent* owner) {
  ReportUnfinished(archive,
                   "its journal \"" + WideToUtf8(TRollbackJournal::NameFor(archive)) +
                       "\" cannot be rolled back: " + reason,
                   owner);
}

const char* const UpdaterAlive = "another process is updating it";

// How far a journal must be tied to its archive to be taken.
enum class TTrust {
  Automatic, // by the opening: the archive's own, of the current version
  ByHand,    // asked for: any version, written for any file of the archive's name, also by
             // the user who runs this
};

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

// Looks at `name` without following a link, waiting on a FIFO or reading a device.
TJournalLook LookAt(const WideString& name, const platform::TFileIdentity& archive, TTrust trust) {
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
  const std::uint32_t owner = look.identity.Owner;
  if (owner != archive.Owner && owner != SuperUser &&
      !(trust == TTrust::ByHand && owner == platform::EffectiveUserId()))
    return Refused("it belongs to another user");
  if (look.identity.Mode & WritableByOthers)
    return Refused("users other than its owner may write it");
  look.header = ReadHeader(*file);
  if (!look.header)
    return Refused("it is not a journal");
  if (trust == TTrust::ByHand || look.header->cut)
    return look;
  if (look.header->version != 2)
    look.refusal = "it was written by an older version of the program; roll it back or "
                   "discard it by hand";
  else if (look.header->device != archive.Device || look.header->fileNumber != archive.Number)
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

std::unique_ptr<TRollbackJournal> TRollbackJournal::Begin(platform::TFileStream& archive,
                                                          std::int64_t from, std::int64_t stubSize,
                                                          const WideString& tempDir,
                                                          const platform::TComponent* owner) {
  const WideString name = NameFor(archive.FileName());
  RefuseUnfinished(archive, owner);
  const platform::TFileIdentity identity = archive.Identity();
  std::unique_ptr<platform::TFileStream> file;
  try {
    file = platform::CreateNewFile(name, identity.Mode & JournalPermissions);
  } catch (const platform::EOSError& e) {
    // A directory that takes no new file (the archive alone is writable) still lets the update
    // undo itself within the process; anything else stops the update.
    if ((e.ErrorNumber() == EACCES || e.ErrorNumber() == EPERM || e.ErrorNumber() == EROFS) &&
        !DirectoryTakesNewFiles(archive.FileName()))
      return BeginUnnamed(archive, from, tempDir);
    if (e.ErrorNumber() == EEXIST) {
      const TJournalLook look = LookAt(name, identity, TTrust::Automatic);
      throw platform::EOSError(
          "Cannot create the rollback journal", WideToUtf8(name), EEXIST,
          "its name is taken by a file that is not a journal of this "
          "archive (" +
              (look.refusal.empty() ? std::string("a new one") : look.refusal) +
              "); the archive was not changed");
    }
    throw;
  }
  try {
    TJournalHeader header = HeaderFor(archive, from);
    header.device = identity.Device;
    header.fileNumber = identity.Number;
    header.stubSize = stubSize;
    WriteRecord(*file, archive, header);
    ReachUpdateStage(TUpdateStage::JournalWritten);
    file->Flush();
    platform::FlushDirectoryOf(name);
    ReachUpdateStage(TUpdateStage::JournalFlushed);
    return std::unique_ptr<TRollbackJournal>(new TRollbackJournal(std::move(file), name, header));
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
      new TRollbackJournal(std::move(file), WideString(), header));
}

TRollbackJournal::TRollbackJournal(std::unique_ptr<platform::TFileStream> file, WideString name,
                                   const TJournalHeader& header)
    : file_(std::move(file)), name_(std::move(name)), from_(header.from), length_(header.length),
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
  }
  file_.reset();
}

void TRollbackJournal::Rollback(platform::TStream& archive) {
  TJournalHeader header;
  header.length = length_;
  header.from = from_;
  RestoreArchive(*file_, archive, header);
  tail_.reset();
  if (!name_.empty())
    platform::DeleteFile(name_);
  file_.reset();
}

void TRollbackJournal::RefuseUnfinished(const platform::TFileStream& archive,
                                        const platform::TComponent* owner) {
  // Left by a rollback that failed while the archive stayed open: only the next opening may
  // use it, and no new update may change the archive meanwhile.
  const WideString name = NameFor(archive.FileName());
  if (platform::GetLinkInfo(name) &&
      LookAt(name, archive.Identity(), TTrust::Automatic).refusal.empty())
    ReportUnfinished(archive.FileName(),
                     "an earlier update of it must be rolled back first; open it again", owner);
}

void TRollbackJournal::Discard(const WideString& archive, const TJournalNotice& notice) {
  const WideString name = NameFor(archive);
  if (!platform::GetLinkInfo(name))
    return;
  platform::TFileIdentity identity;
  try {
    identity =
        platform::TFileStream(archive, platform::fmOpenRead | platform::fmShareDenyNone).Identity();
  } catch (const platform::EOSError&) {
    return;
  }
  // The new file need not be the old one: any journal of ours of that name goes.
  const TJournalLook look = LookAt(name, identity, TTrust::ByHand);
  if (!look.refusal.empty()) {
    notice(LeftAlone(name, archive, look.refusal));
    return;
  }
  const auto held = LockJournal(name, archive, nullptr);
  if (!held || !SameFile(held->Identity(), look.identity))
    return;
  platform::DeleteFile(name);
  platform::FlushDirectoryOf(name);
}

std::unique_ptr<TFoundJournal> TFoundJournal::Find(platform::TFileStream& archive,
                                                   TVZJournalAction action,
                                                   const platform::TComponent* owner,
                                                   const TJournalNotice& notice) {
  const WideString& archiveName = archive.FileName();
  const WideString name = TRollbackJournal::NameFor(archiveName);
  if (!platform::GetLinkInfo(name))
    return nullptr;
  if (action == jaDiscard) {
    RemoveByHand(name, archiveName, owner, notice);
    return nullptr;
  }
  const platform::TFileIdentity identity = archive.Identity();
  const TJournalLook look =
      LookAt(name, identity, action == jaRollBack ? TTrust::ByHand : TTrust::Automatic);
  if (!look.refusal.empty()) {
    if (action == jaRollBack)
      ReportUnappliable(archiveName, look.refusal, owner);
    notice(LeftAlone(name, archiveName, look.refusal));
    return nullptr;
  }
  // Held locked from here on; the file looked at must be the one locked.
  auto held = LockJournal(name, archiveName, owner);
  if (!held || !SameFile(held->Identity(), look.identity)) {
    if (action == jaRollBack)
      ReportUnappliable(archiveName, "it changed while it was looked at", owner);
    notice(LeftAlone(name, archiveName, "it changed while it was looked at"));
    return nullptr;
  }
  return std::unique_ptr<TFoundJournal>(
      new TFoundJournal(std::move(held), archiveName, identity, *look.header, owner));
}

TFoundJournal::TFoundJournal(std::unique_ptr<platform::TFileStream> file, WideString archive,
                             const platform::TFileIdentity& identity, const TJournalHeader& header,
                             const platform::TComponent* owner)
    : file_(std::move(file)), archive_(std::move(archive)), identity_(identity),
      header_(std::make_unique<TJournalHeader>(header)), owner_(owner) {}

TFoundJournal::~TFoundJournal() = default;

std::int64_t TFoundJournal::StubSize() const {
  return header_->stubSize;
}

void TFoundJournal::Discard(const TJournalNotice& notice) {
  const WideString name = TRollbackJournal::NameFor(archive_);
  // Deleted while it is locked, so that no updater takes it meanwhile.
  if (!platform::DeleteFile(name)) {
    notice(WideToUtf8(archive_) + ": kept the archive as found; the journal of an interrupted " +
           "update, " + WideToUtf8(name) +
           ", cannot be removed: " + platform::SystemMessage(errno ? errno : EACCES));
    return;
  }
  file_.reset();
  platform::FlushDirectoryOf(name);
  notice(WideToUtf8(archive_) +
         ": kept the archive as found; an interrupted update's journal was discarded");
}

void TFoundJournal::RollBack(const TJournalNotice& notice) {
  if (!IsComplete(*file_, *header_))
    ReportUnappliable(archive_, "it is incomplete", owner_);
  std::unique_ptr<platform::TFileStream> archive;
  try {
    archive = std::make_unique<platform::TFileStream>(archive_, platform::fmOpenReadWrite |
                                                                    platform::fmShareDenyWrite);
  } catch (const platform::EOSError& e) {
    if (e.ErrorNumber() == EWOULDBLOCK)
      ReportUnfinished(archive_, UpdaterAlive, owner_);
    ReportUnappliable(archive_,
                      "the archive cannot be written: " + platform::SystemMessage(e.ErrorNumber()),
                      owner_);
  }
  if (!SameFile(archive->Identity(), identity_))
    ReportUnappliable(archive_, "the archive was replaced while it was read", owner_);
  // A file put in the archive's place since, or changed in front of T, is not what the
  // journal's bytes continue.
  if (!KeepsPrefixOf(*header_, *archive))
    ReportUnappliable(archive_, "the archive no longer holds the bytes that the update kept",
                      owner_);
  RestoreArchive(*file_, *archive, *header_);
  archive.reset();
  const WideString name = TRollbackJournal::NameFor(archive_);
  platform::DeleteFile(name);
  file_.reset();
  platform::FlushDirectoryOf(name);
  notice("rolled back an interrupted update of " + WideToUtf8(archive_));
}

} // namespace vorlune
