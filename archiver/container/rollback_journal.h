// The rollback journal of an in-place update. Before an update changes or cuts a byte of
// an archive file, the journal beside it, `<archive>.journal`, receives the archive's length
// and every byte from the first one the update changes to the end, and is flushed to disk
// with its directory. Deleting the journal after the archive is flushed commits the update.
// Found at the next opening, a complete journal puts the archive back as it was; one that is
// not complete was cut short before the archive was touched, and is only removed.
//
// Layout, little-endian:
//    0   8  "VZJOURN1"
//    8   8  length of the archive before the update
//   16   8  offset T of the first byte the update changes
//   24   4  CRC-32 of the archive's first bytes, up to 64 KiB before T
//   28   4  CRC-32 of the archive's bytes just before T, up to 64 KiB
//   32   8  0
//   40      the archive's bytes from T to its old end
//   then 4  CRC-32 of everything before it
//        4  "JEND"
// The bytes in front of T, which the update keeps, tell the archive from a file put in its
// place since; a journal with T = 0 is trusted by its name alone.
//
// An archive that is no disk file of its own (in memory, a caller's stream, a volume set)
// keeps the same record in an unnamed temporary file, which only undoes a failed update
// within the process.
#pragma once

#include "archiver/types.h"
#include "platform/component.h"
#include "platform/file_stream.h"

#include <cstdint>
#include <memory>

namespace vorlune {

struct TJournalHeader;

// Points of an update at which tests stop the process as a crash would.
enum class TUpdateStage {
  JournalWritten,   // the journal holds everything, not yet flushed
  JournalFlushed,   // the archive is not yet touched
  EntryWritten,     // an entry's data is in the archive
  CatalogueWritten, // the central directory is written, the archive not yet flushed
  ArchiveFlushed,   // the journal is not yet deleted
  Committed,        // the journal is deleted, the new archive stands
};
using TUpdateStageObserver = void (*)(TUpdateStage stage);
// Tests only: `observer` is called at each stage of every update; null for none.
void SetUpdateStageObserver(TUpdateStageObserver observer);
void ReachUpdateStage(TUpdateStage stage);

class TRollbackJournal {
public:
  static WideString NameFor(const WideString& archive);

  // Saves the bytes of `archive` from `from` to its end in the journal beside it and makes
  // the journal durable; falls back to an unnamed file in `tempDir` where no journal can be
  // made beside the archive. Raises, leaving no journal, when the bytes cannot be saved, and
  // neUnfinishedUpdate when a journal that could not be rolled back is still there.
  static std::unique_ptr<TRollbackJournal> Begin(platform::TFileStream& archive, std::int64_t from,
                                                 const WideString& tempDir,
                                                 const platform::TComponent* owner);
  // Likewise for an archive that is no disk file of its own: the record lives in an unnamed
  // file in `tempDir`.
  static std::unique_ptr<TRollbackJournal>
  BeginUnnamed(platform::TStream& archive, std::int64_t from, const WideString& tempDir);
  ~TRollbackJournal();
  TRollbackJournal(const TRollbackJournal&) = delete;
  TRollbackJournal& operator=(const TRollbackJournal&) = delete;

  // The saved bytes, positions counted from T; read only.
  platform::TStream& Tail() { return *tail_; }
  // Whether the journal lies beside the archive, where a crash leaves it for the next opening.
  bool Named() const { return !name_.empty(); }

  // The update is complete and the archive's bytes are written: flushes the archive, then
  // deletes the journal, which commits the update (the caller makes that durable).
  void Commit(platform::TStream& archive);
  // Puts the archive's bytes and length back, flushes them, then deletes the journal. When
  // this fails the journal stays for the next opening.
  void Rollback(platform::TStream& archive);

  // Run before `archive` is opened: rolls an interrupted update back, or removes a journal
  // that was never complete or belongs to a file no longer there. Raises neUnfinishedUpdate
  // when the journal is in use by another process or the archive cannot be written.
  static void Recover(const WideString& archive, const platform::TComponent* owner);
  // Raises neUnfinishedUpdate while a journal that could not be rolled back is beside
  // `archive`: nothing may change the archive before the next opening rolls it back.
  static void RefuseUnfinished(const WideString& archive, const platform::TComponent* owner);
  // Run after `archive` was created anew: a journal left beside it belongs to the old file.
  static void Discard(const WideString& archive);

private:
  TRollbackJournal(std::unique_ptr<platform::TFileStream> file, WideString name,
                   const TJournalHeader& header);

  std::unique_ptr<platform::TFileStream> file_;
  WideString name_; // empty for an unnamed file
  std::int64_t from_;
  std::int64_t length_; // of the archive before the update
  std::unique_ptr<platform::TStream> tail_;
};

} // namespace vorlune
