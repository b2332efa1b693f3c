#include "archiver/container/rollback_journal.h"

#include "archiver/container/byte_io.h"
#include "archiver/errors.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"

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

TUpdateStageObserver stageObserver = nullptr;

struct TJournalHeader {
  std::int64_t length = 0;
  std::int64_t from = 0;
  std::uint64_t fileId = 0;
  std::uint32_t prefixCrc = 0;

  Bytes Encode() const {
    Bytes bytes(Signature, Signature + 8);
    TByteWriter out(bytes);
    out.U64(static_cast<std::uint64_t>(length));
    out.U64(static_cast<std::uint64_t>(from));
    out.U64(fileId);
    out.U32(prefixCrc);
    out.U32(0);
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
    header.fileId = in.U64();
    header.prefixCrc = in.U32();
    if (header.from < 0 || header.length < header.from)
      return std::nullopt;
    return header;
  }
};

std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* bytes, std::int64_t count) {
  return static_cast<std::uint32_t>(crc32_z(crc, bytes, static_cast<z_size_t>(count)));
}

// The last bytes in front of `from`: what tells the archive an update started on from a
// file that was put in its place since.
std::uint32_t PrefixCrc(platform::TStream& archive, std::int64_t from) {
  const std::int64_t count = std::min(from, PrefixWindow);
  Bytes bytes(static_cast<std::size_t>(count));
  archive.SetPosition(from - count);
  archive.ReadBuffer(bytes.data(), count);
  return Crc(0, bytes.data(), count);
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
  CopyCounting(archive, journal, header.length - header.from, crc);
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
  if (!header || journal.Size() != HeaderSize + header->length - header->from + TrailerSize)
    return std::nullopt;
  std::uint32_t crc = Crc(0, head.data(), HeaderSize);
  Bytes buffer(static_cast<std::size_t>(CopyBlock));
  for (std::int64_t left = header->length - header->from; left > 0;) {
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
  CopyCounting(journal, archive, header.length - header.from, ignored);
  archive.Flush();
}

// A window on the saved bytes of the journal file; reading only.
class TTailView : public platform::TStream {
public:
  TTailView(platform::TStream& file, std::int64_t size) : file_(file), size_(size) {}

  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t at = Position();
    count = std::clamp<std::int64_t>(count, 0, size_ - at);
    return count > 0 ? file_.Read(buffer, count) : 0;
  }
  std::int64_t Write(const void*, std::int64_t) override {
    throw platform::EStreamError("The saved bytes of an update cannot be changed");
  }
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
    std::int64_t base = origin == platform::TSeekOrigin::soBeginning ? 0
                        : origin == platform::TSeekOrigin::soEnd     ? size_
                                                                     : Position();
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

// Opens the journal or the archive of an update to roll it back. The updater holds both
// locked until it ends: a lock refused means it is alive.
std::unique_ptr<platform::TFileStream> OpenForRecovery(const WideString& path, std::uint16_t mode,
                                                       const WideString& archive,
                                                       const platform::TComponent* owner) {
  try {
    return std::make_unique<platform::TFileStream>(path, mode);
  } catch (const platform::EOSError& e) {
    ReportUnfinished(archive,
                     e.ErrorNumber() == EWOULDBLOCK ? "another process is updating it" : e.what(),
                     owner);
  }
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
  // Left by a rollback that failed while the archive stayed open: only the next opening may
  // use it, and a new journal must not take its place.
  if (platform::FileExists(name))
    ReportUnfinished(archive.FileName(), "the journal of an update not yet rolled back is there",
                     owner);
  std::unique_ptr<platform::TFileStream> file;
  try {
    file = std::make_unique<platform::TFileStream>(name, platform::fmCreate);
  } catch (const platform::EOSError&) {
    // A directory that takes no new file still lets the update undo itself in the process.
    return BeginUnnamed(archive, from, tempDir);
  }
  try {
    // It holds the archive's bytes: no one but the owner reads them here.
    platform::SetFileMode(name, 0600);
    const TJournalHeader header{archive.Size(), from, archive.FileId(), PrefixCrc(archive, from)};
    WriteRecord(*file, archive, header);
    ReachUpdateStage(TUpdateStage::JournalWritten);
    file->Flush();
    platform::FlushDirectoryOf(name);
    ReachUpdateStage(TUpdateStage::JournalFlushed);
    return std::unique_ptr<TRollbackJournal>(
        new TRollbackJournal(std::move(file), name, from, header.length));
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
      new TRollbackJournal(std::move(file), WideString(), from, header.length));
}

TRollbackJournal::TRollbackJournal(std::unique_ptr<platform::TFileStream> file, WideString name,
                                   std::int64_t from, std::int64_t length)
    : file_(std::move(file)), name_(std::move(name)), from_(from), length_(length),
      tail_(std::make_unique<TTailView>(*file_, length - from)) {}

TRollbackJournal::~TRollbackJournal() = default;

void TRollbackJournal::Commit(platform::TStream& archive) {
  tail_.reset();
  if (!name_.empty()) {
    archive.Flush();
    ReachUpdateStage(TUpdateStage::ArchiveFlushed);
    // Emptied first: a journal that then cannot be deleted is no longer complete, and the
    // next opening removes it instead of undoing the update.
    file_->SetSize(0);
  }
  file_.reset();
  if (!name_.empty())
    platform::DeleteFile(name_);
}

void TRollbackJournal::Rollback(platform::TStream& archive) {
  RestoreArchive(*file_, archive, TJournalHeader{length_, from_, 0, 0});
  tail_.reset();
  file_.reset();
  if (!name_.empty())
    platform::DeleteFile(name_);
}

void TRollbackJournal::Recover(const WideString& archive, const platform::TComponent* owner) {
  const WideString name = NameFor(archive);
  if (!platform::FileExists(name))
    return;
  auto journal =
      OpenForRecovery(name, platform::fmOpenRead | platform::fmShareExclusive, archive, owner);
  if (const auto header = ReadCompleteRecord(*journal); header && platform::FileExists(archive)) {
    auto file = OpenForRecovery(archive, platform::fmOpenReadWrite | platform::fmShareDenyWrite,
                                archive, owner);
    // A journal of a file since replaced by another is only removed.
    if (file->Size() >= header->from && file->FileId() == header->fileId &&
        PrefixCrc(*file, header->from) == header->prefixCrc)
      RestoreArchive(*journal, *file, *header);
  }
  journal.reset();
  platform::DeleteFile(name);
  platform::FlushDirectoryOf(name);
}

void TRollbackJournal::Discard(const WideString& archive) {
  const WideString name = NameFor(archive);
  if (platform::FileExists(name))
    platform::DeleteFile(name);
}

} // namespace vorlune
