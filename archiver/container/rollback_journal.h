// The rollback journal of an in-place update. Before an update changes or cuts a byte of
// an archive file, the journal beside it, `<archive>.journal`, receives the archive's length
// and every byte from the first one the update changes to the end, and is flushed to disk
// with its directory. Deleting the journal after the archive is flushed commits the update.
//
// Layout, little-endian:
//    0   8  "VZJOURN3"
//    8   8  length of the archive before the update
//   16   8  offset T of the first byte the update changes
//   24   4  CRC-32 of the archive's first bytes, up to 64 KiB before T
//   28   4  CRC-32 of the archive's bytes just before T, up to 64 KiB
//   32   8  device of the archive file
//   40   8  file number (inode) of the archive file
//   48   8  bytes in front of the archive's first local header (its stub)
//   56   8  when the archive file was made (the system's stamp), 0 where unknown
//   64      the archive's bytes from T to its old end
//   then 4  CRC-32 of everything before it
//        4  "JEND"
// Journals of the first version ("VZJOURN1") have a 40-byte header without the archive's
// identity and stub: they are rolled back only by hand. Those of the second ("VZJOURN2") have
// a 56-byte header without the time the archive was made.
//
// Where the archive's folder takes no new file (the user owns the archive, not the folder),
// the journal lies in the user's own journal folder instead, named for the archive's device
// and file number, where the next opening of that file looks as well. Without such a folder
// the update does not start.
//
// A journal is trusted only when it is this archive's own: a regular file at the name itself
// (no link followed), owned by the archive's owner (or the superuser), writable by nobody else,
// written for this very file (device, file number and, where the file system keeps it, the
// time it was made) and agreeing with the bytes the update kept in front of T. Anything else
// at that name is left alone and reported. One in the user's own folder must be the user's,
// closed to everyone else.
//
// An archive that is no disk file of its own (in memory, a caller's stream, a volume set)
// keeps the same record in an unnamed temporary file, which only undoes a failed update
// within the process.
#pragma once

#include "archiver/types.h"
#include "platform/component.h"
#include "platform/file_stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorlune {

struct TJournalHeader;

// Points of an update at which tests stop the process as a crash would.
enum class TUpdateStage {
  JournalWritten,   // the journal holds everything, not yet flushed
  JournalFlushed,   // the archive is not yet touched
  ArchiveCut,       // the archive is cut at the start of the rewrite, nothing written yet
  EntryWritten,     // an entry's data is in the archive
  CatalogueWritten, // the central directory is written, the archive not yet flushed
  ArchiveFlushed,   // the journal is not yet deleted
  Committed,        // the journal is deleted, the new archive stands
};
using TUpdateStageObserver = void (*)(TUpdateStage stage);
// Tests only: `observer` is called at each stage of every update; null for none.
void SetUpdateStageObserver(TUpdateStageObserver observer);
void ReachUpdateStage(TUpdateStage stage);

// Receives what was done with a journal, or found at its name, in one line of UTF-8.
using TJournalNotice = std::function<void(const std::string& message)>;

class TRollbackJournal {
public:
  static WideString NameFor(const WideString& archive);
  // Whether anything has a journal's name of the file `archive`, beside it or in the user's
  // own journal folder.
  static bool AnyFor(const WideString& archive);

  // Saves the bytes of `archive` from `from` to its end in a new journal beside it (in the
  // user's own journal folder where the archive's folder takes no new file) and makes the
  // journal durable; `stubSize` is what lies in front of the archive's first entry. Raises,
  // leaving the archive as it is: neUnfinishedUpdate while a journal of this archive is still
  // there, EOSError when anything else has the journal's name, no durable place is left for
  // it, or the bytes cannot be saved.
  static std::unique_ptr<TRollbackJournal> Begin(platform::TFileStream& archive, std::int64_t from,
                                                 std::int64_t stubSize,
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
  // this fails the journal stays for the next opening, and a named one raises
  // neUnfinishedUpdate with the system's reason.
  void Rollback(platform::TStream& archive);

  // Raises neUnfinishedUpdate while a journal of `archive` is there: nothing may change
  // the archive before the next opening settles it.
  static void RefuseUnfinished(const platform::TFileStream& archive,
                               const platform::TComponent* owner);
  // Run after `archive` was created anew: a journal of ours left beside it belongs to the old
  // file and goes; anything else there is left alone and reported.
  static void Discard(const WideString& archive, const TJournalNotice& notice);

private:
  TRollbackJournal(std::unique_ptr<platform::TFileStream> file, WideString name, WideString archive,
                   const TJournalHeader& header, const platform::TComponent* owner);

  std::unique_ptr<platform::TFileStream> file_;
  WideString name_;    // empty for an unnamed file
  WideString archive_; // the archive's file name, with a named journal
  std::int64_t from_;
  std::int64_t length_; // of the archive before the update
  const platform::TComponent* owner_;
  std::unique_ptr<platform::TStream> tail_;
};

// A journal of ours found beside an archive that is being opened, held locked (no update
// starts meanwhile) until the opening has read the archive and settles it.
class TFoundJournal {
public:
  // Looks at the journal's names of the open archive file `archive`, beside it and in the
  // user's own journal folder. Returns nothing when
  // no journal of this archive is there: whatever else has the name is left alone and
  // reported through `notice`. With jaDiscard, removes what has the name (a directory aside)
  // and returns nothing. With jaRollBack, a journal of an older version or written for
  // another file of the archive's name, or by the user who runs this, is taken as well; one
  // that cannot be taken raises neUnfinishedUpdate. Raises neUnfinishedUpdate while another
  // process is updating the archive.
  static std::unique_ptr<TFoundJournal> Find(platform::TFileStream& archive,
                                             TVZJournalAction action,
                                             const platform::TComponent* owner,
                                             const TJournalNotice& notice);
  ~TFoundJournal();
  TFoundJournal(const TFoundJournal&) = delete;
  TFoundJournal& operator=(const TFoundJournal&) = delete;

  // What the updater found in front of the archive's first entry; -1 when not recorded.
  std::int64_t StubSize() const;
  // Why `archive` as found cannot be what the journal's update left behind (another program
  // wrote over or in place of it since); empty when it can be.
  std::string NotLeftByItsUpdate(platform::TStream& archive) const;
  // The archive is not what the update left: it stays as it is, and so does the journal,
  // which is reported through `notice` with `reason`.
  void LeaveAlone(const std::string& reason, const TJournalNotice& notice);
  // The archive reads as complete: it stays as it is and the journal goes.
  void Discard(const TJournalNotice& notice);
  // Puts the archive back as the journal keeps it, then deletes the journal. The archive must
  // not be open meanwhile. Raises neUnfinishedUpdate, naming both files and leaving both as
  // they are, when the journal cannot be applied.
  void RollBack(const TJournalNotice& notice);

private:
  TFoundJournal(std::unique_ptr<platform::TFileStream> file, WideString name, WideString archive,
                const platform::TFileIdentity& identity, const TJournalHeader& header,
                const platform::TComponent* owner);

  std::unique_ptr<platform::TFileStream> file_;
  WideString name_; // of the journal
  WideString archive_;
  platform::TFileIdentity identity_; // of the archive as it was read
  std::unique_ptr<TJournalHeader> header_;
  const platform::TComponent* owner_;
};

} // namespace vorlune
