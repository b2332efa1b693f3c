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

constexpr char Signature[] = "VZJOURN1";
constexpr char EndMarker[] = "JEND";
constexpr std::int64_t HeaderSize = 40;
constexpr std::int64_t TrailerSize = 8;
constexpr std::int64_t PrefixWindow = 64 * 1024;
constexpr std::int64_t CopyBlock = 1 << 20;

} // namespace

struct TJournalHeader {
  std::int64_t length = 0;
  std::int64_t from = 0;
  std::uint32_t headCrc = 0; // of the archive's first bytes, up to PrefixWindow
  std::uint32_t nearCrc = 0; // of the bytes just before `from`, up to PrefixWindow

  Bytes Encode() const {
    Bytes bytes(Signature, Signature + 8);
    TByteWriter out(bytes);
    out.U64(static_cast<std::uint64_t>(length));
    out.U64(static_cast<std::uint64_t>(from));
    out.U32(headCrc);
    out.U32(nearCrc);
    out.U64(0);
    return bytes;
  }

  // Nothing when the bytes are no journal header or describe no possible update.
  static std::optional<TJournalHeader> Decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != HeaderSize || std::memcmp(bytes.data(), Signature, 8) != 0)
      return std::nullopt;
    TByteReader in(bytes.subspan(8));
    TJournalHeader header;
    header.length = static_cast<std::int64_t>(in.U64());
    header.from = static_cast<std::int64_t>(in.U64());
    header.headCrc = in.U32();
    header.nearCrc = in.U32();
    if (header.from < 0 || header.length < header.from)
      return std::nullopt;
    return header;
  }

  std::int64_t TailSize() const { return length - from; }
};

namespace {

TUpdateStageObserver stageObserver = nullptr;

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
  return {archive.Size(), from, CrcOfRange(archive, 0, window),
          CrcOfRange(archive, from - window, window)};
}

bool BelongsTo(const TJournalHeader& header, platform::TStream& archive) {
  if (archive.Size() < header.from)
    return false;
  const TJournalHeader now = HeaderFor(archive, header.from);
  return now.headCrc == header.headCrc && now.nearCrc == header.nearCrc;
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
  journal.WriteBuffer(head.data(), HeaderSize);
  std::uint32_t crc = Crc(0, head.data(), HeaderSize);
  archive.SetPosition(header.from);
  CopyCounting(archive, journal, header.TailSize(), crc);
  Bytes trailer;
  TByteWriter(trailer).U32(crc);
  trailer.insert(trailer.end(), EndMarker, EndMarker + 4);
  journal.WriteBuffer(trailer.data(), TrailerSize);
}

// The header of a journal that holds all it should, with a sound checksum.
std::optional<TJournalHeader> ReadCompleteRecord(platform::TStream& journal) {
  Bytes head(HeaderSize);
  journal.SetPosition(0);
  if (journal.Read(head.data(), HeaderSize) != HeaderSize)
    return std::nullopt;
  const auto header = TJournalHeader::Decode(head);
  if (!header || journal.Size() - HeaderSize - TrailerSize != header->TailSize())
    return std::nullopt;
  std::uint32_t crc = Crc(0, head.data(), HeaderSize);
  Bytes buffer(static_cast<std::size_t>(CopyBlock));
  for (std::int64_t left = header->TailSize(); left > 0;) {
    const std::int64_t n = std::min(left, CopyBlock);
    journal.ReadBuffer(buffer.data(), n);
    crc = Crc(crc, buffer.data(), n);
    left -= n;
  }
  std::uint8_t trailer[TrailerSize];
  journal.ReadBuffer(trailer, TrailerSize);
  if (LoadLE32(trailer) != crc || std::memcmp(trailer + 4, EndMarker, 4) != 0)
    return std::nullopt;
  return header;
}

// Writes the saved bytes back behind `from` and gives the archive its old length.
void RestoreArchive(platform::TStream& journal, platform::TStream& archive,
                    const TJournalHeader& header) {
  archive.SetSize(header.from);
  archive.SetPosition(header.from);
  journal.SetPosition(HeaderSize);
  std::uint32_t ignored = 0;
  CopyCounting(journal, archive, header.TailSize(), ignored);
  archive.Flush();
}

// A window on the saved bytes of the journal file; reading only.
class TTailView : public platform::TStream {
public:
  TTailView(platform::TStream& file, std::int64_t size) : file_(file), size_(size) {}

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
    return file_.Seek(HeaderSize + base + offset, platform::TSeekOrigin::soBeginning) - HeaderSize;
  }
  std::int64_t Size() override { return size_; }
  void SetSize(std::int64_t) override {
    throw platform::EStreamError("The saved bytes of an update cannot be changed");
  }

private:
  std::int64_t Position() { return file_.Position() - HeaderSize; }

  platform::TStream& file_;
  std::int64_t size_;
};

[[noreturn]] void ReportUnfinished(const WideString& archive, const std::string& reason,
                                   const platform::TComponent* owner) {
  throw EVZException::CreateFmt(neUnfinishedUpdate, {archive, platform::Utf8ToWide(reason)}, owner);
}

const char* const UpdaterAlive = "another process is updating it";

// Opens the journal to roll its update back. The updater holds it locked until it ends: a lock
// refused means it is alive.
std::unique_ptr<platform::TFileStream>
OpenJournal(const WideString& name, const WideString& archive, const platform::TComponent* owner) {
  try {
    return std::make_unique<platform::TFileStream>(name, platform::fmOpenRead |
                                                             platform::fmShareExclusive);
  } catch (const platform::EOSError& e) {
    ReportUnfinished(archive, e.ErrorNumber() == EWOULDBLOCK ? UpdaterAlive : e.what(), owner);
  }
}

// Whether the file is a journal, complete or not: a file of that name made by someone else
// is none of ours to delete.
bool IsJournal(platform::TStream& file) {
  char start[8] = {};
  file.SetPosition(0);
  const std::int64_t got = file.Read(start, 8);
  return std::memcmp(start, Signature, static_cast<std::size_t>(got)) == 0;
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
                                                          std::int64_t from,
                                                          const WideString& tempDir,
                                                          const platform::TComponent* owner) {
  const WideString name = NameFor(archive.FileName());
  RefuseUnfinished(archive.FileName(), owner);
  std::unique_ptr<platform::TFileStream> file;
  try {
    file = std::make_unique<platform::TFileStream>(name, platform::fmCreate);
  } catch (const platform::EOSError& e) {
    // A directory that takes no new file (the archive alone is writable) still lets the update
    // undo itself within the process; anything else stops the update.
    if ((e.ErrorNumber() == EACCES || e.ErrorNumber() == EPERM || e.ErrorNumber() == EROFS) &&
        !DirectoryTakesNewFiles(archive.FileName()))
      return BeginUnnamed(archive, from, tempDir);
    throw;
  }
  try {
    // It holds the archive's bytes: whoever may not read the archive may not read it either.
    if (!platform::SetFileMode(name, platform::GetFileInfo(archive.FileName())->Mode & 0666))
      throw platform::EOSError("Cannot set the permissions of", platform::WideToUtf8(name), errno);
    const TJournalHeader header = HeaderFor(archive, from);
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
    throw platform::EOSError("Cannot write the rollback journal", platform::WideToUtf8(name),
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
  const TJournalHeader header{archive.Size(), from, 0, 0};
  WriteRecord(*file, archive, header);
  return std::unique_ptr<TRollbackJournal>(
      new TRollbackJournal(std::move(file), WideString(), header));
}

TRollbackJournal::TRollbackJournal(std::unique_ptr<platform::TFileStream> file, WideString name,
                                   const TJournalHeader& header)
    : file_(std::move(file)), name_(std::move(name)), from_(header.from), length_(header.length),
      tail_(std::make_unique<TTailView>(*file_, header.TailSize())) {}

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
  RestoreArchive(*file_, archive, TJournalHeader{length_, from_, 0, 0});
  tail_.reset();
  if (!name_.empty())
    platform::DeleteFile(name_);
  file_.reset();
}

void TRollbackJournal::Recover(const WideString& archive, const platform::TComponent* owner) {
  const WideString name = NameFor(archive);
  if (!platform::FileExists(name))
    return;
  const auto journal = OpenJournal(name, archive, owner);
  if (!IsJournal(*journal))
    return;
  const auto header = ReadCompleteRecord(*journal);
  std::unique_ptr<platform::TFileStream> file;
  if (platform::FileExists(archive)) {
    try {
      file = std::make_unique<platform::TFileStream>(archive, platform::fmOpenReadWrite |
                                                                  platform::fmShareDenyWrite);
    } catch (const platform::EOSError& e) {
      if (e.ErrorNumber() == EWOULDBLOCK)
        ReportUnfinished(archive, UpdaterAlive, owner);
      // A journal cut short was never followed by a change: it only goes.
      if (header)
        ReportUnfinished(archive, std::string("it cannot be rolled back: ") + e.what(), owner);
    }
  }
  // A journal of a file since put in the archive's place is only removed.
  if (header && file && BelongsTo(*header, *file))
    RestoreArchive(*journal, *file, *header);
  // Deleted while it is locked, so that no updater takes it meanwhile.
  platform::DeleteFile(name);
  platform::FlushDirectoryOf(name);
}

void TRollbackJournal::RefuseUnfinished(const WideString& archive,
                                        const platform::TComponent* owner) {
  // Left by a rollback that failed while the archive stayed open: only the next opening may
  // use it, and no new update may change the archive meanwhile.
  if (platform::FileExists(NameFor(archive)))
    ReportUnfinished(archive, "an earlier update of it must be rolled back first; open it again",
                     owner);
}

void TRollbackJournal::Discard(const WideString& archive) {
  const WideString name = NameFor(archive);
  if (!platform::FileExists(name))
    return;
  {
    platform::TFileStream journal(name, platform::fmOpenRead | platform::fmShareDenyNone);
    if (!IsJournal(journal))
      return;
  }
  platform::DeleteFile(name);
  platform::FlushDirectoryOf(name);
}

} // namespace vorlune
