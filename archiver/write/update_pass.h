// The update pass: turns the changes queued in a batch into bytes of the archive, all or
// nothing. The archive is kept and rewritten from the first entry that changed; the bytes
// from there to the end are saved first in the rollback journal, from which unchanged
// entries are copied back and which restores the archive when the pass is cancelled,
// aborted or fails, or at the next opening when the process died.
#pragma once

#include "archiver/container/archive_context.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/entry_names.h"
#include "archiver/container/rollback_journal.h"
#include "archiver/container/volume_io.h"
#include "archiver/write/entry_compressor.h"
#include "archiver/write/entry_prefetcher.h"
#include "platform/file_stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlune {

class TUpdatePass {
public:
  explicit TUpdatePass(TArchiveContext& archiver);
  TUpdatePass(const TUpdatePass&) = delete;
  TUpdatePass& operator=(const TUpdatePass&) = delete;

  // Writes the pending items of the catalogue and the new central directory. Returns after a
  // commit, a cancel or an abort (both rolled back); raises, after the rollback, when an
  // exception other than a handled archive error occurred.
  void Run();
  // How many entries the pass copied from an earlier archive in place of compressing them.
  std::int32_t Reused() const { return reused_; }

private:
  // Where the rewrite starts and what it writes there.
  struct TRewritePlan {
    bool NoChange = false;           // every entry stays, in its place and order
    std::int64_t Start = 0;          // the truncation offset
    std::vector<std::int32_t> Order; // the items written from Start on, in this order
    std::vector<bool> Kept;          // per snapshot entry: its bytes stay in place or are copied
  };

  bool CommitChanges();
  // The rewrite starts at the lowest local header of the entries that the batch changes or
  // removes; the entries kept behind it move in the order of their data, each replaced entry
  // is written in its predecessor's place, and new entries follow.
  TRewritePlan PlanRewrite() const;
  // Raises 48, naming the archive and the entries, when entries share bytes, or an entry
  // that is carried over or left in place runs into the next one or the directory: nothing
  // is written then.
  void RefuseOverlaps(const TRewritePlan& plan) const;
  // The end of the entry's bytes as its local header tells, with its data descriptor;
  // raises 48 when no local header lies where the directory says.
  std::uint64_t LocalExtentEnd(const TDirItem& item) const;
  [[noreturn]] void RefuseUpdate(const TDirItem& item, const std::string& why) const;
  void WriteEntries(const std::vector<std::int32_t>& order);
  bool WriteEntry(std::int32_t i);
  bool ReadsAhead(const TDirItem& item) const;
  // Writes the local header, name, extra fields and data of `item` to `output` at its
  // position and returns the length of the header with its name and extra fields.
  // `prepared` is the entry's data deflated ahead, used when it still fits the source.
  std::size_t WriteEntryData(TDirItem& item, platform::TStream* source, platform::TStream& output,
                             std::optional<TDeflatedChunk> prepared);
  // The fields that give readers the exact name beside the name field `name`.
  void AddNameFields(TDirItem& item, const TEncodedName& name) const;
  // Copies an entry written to its own file into the volumes, the header never split, and
  // records where it starts; false when a copy progress handler cancelled.
  bool CopyEntryToVolumes(TDirItem& item, platform::TStream& entry, std::size_t headerLength);
  void CopyEntry(std::int32_t i);
  // Copies the earlier archive's entry that holds the item's file; false, with nothing
  // written, for an item without one or when its bytes are not what its directory says:
  // the file is then compressed.
  bool CopyReusedEntry(std::int32_t i);
  // The bytes of the local header, data and data descriptor of `previous` in `from`: their
  // offset and length, checked against the bounds of `from` and, for the classic cipher,
  // against `password` by the check byte; raises when they do not fit.
  std::pair<std::int64_t, std::uint64_t>
  CheckLocalEntry(TReuseOrigin& from, const TDirItem& previous, const std::string& password);
  // The size of the earlier archive `from`, asked of the system once a pass, not for each
  // entry copied.
  std::uint64_t OriginSize(TReuseOrigin& from);
  // Appends `length` bytes of `from`'s archive at `offset` to the archive, after those
  // taken before.
  void TakeReusedRange(const std::shared_ptr<TReuseOrigin>& from, std::int64_t offset,
                       std::uint64_t length);
  // Writes the reused bytes taken so far. Entries that lie one after the other in the earlier
  // archive, as most do, are copied as one range; anything else written to the archive
  // comes after this.
  void FlushReusedRange();
  // The snapshot item that `item` was at the start of the batch; -1 for a new one.
  std::int32_t PreviousVersion(const TDirItem& item) const;
  void SaveTail(std::int64_t from);
  // Cuts away what a failed attempt at an entry wrote from `start` on.
  void DropFailedEntry(std::int64_t start);
  void Commit();
  // The archive file, when it is one file on disk that keeps a journal beside it.
  platform::TFileStream* JournaledFile() const;
  void RollbackUpdate();
  void DeleteMovedSources();
  bool DeleteMovedSource(const TDirItem& item);

  TArchiveContext& archiver_;
  TVZDirManager& manager_;
  TVZDirArray& items_;        // the current catalogue
  const TVZDirArray& backup_; // the snapshot of BeginUpdate
  // The archive stream: the current volume, which changes as volumes fill.
  platform::TStream& Archive() const { return *archiver_.ArchiveStream(); }
  bool MultiVolume() const { return archiver_.SpanningMode() != smNone; }
  TVolumeWriter volumes_;
  TEntryPrefetcher prefetcher_;
  TProgressTotals totals_;
  TVZAction action_ = fxaIgnore;
  TVZProcessOperation passOperation_ = poDelete;
  std::int64_t truncation_ = 0;
  bool touched_ = false;   // a byte of the archive may have changed
  bool committed_ = false; // the journal is gone: the new archive stands
  std::int32_t reused_ = 0;
  // Reused bytes not yet written: `reusedLength_` bytes of `reusedFrom_` at `reusedAt_`,
  // which go to the archive's current end. Held here, as the items that named the earlier
  // archive may have let it go.
  std::shared_ptr<TReuseOrigin> reusedFrom_;
  std::int64_t reusedAt_ = 0;
  std::uint64_t reusedLength_ = 0;
  const TReuseOrigin* sizeOf_ = nullptr; // the origin whose size `originSize_` is
  std::uint64_t originSize_ = 0;
  std::unique_ptr<TRollbackJournal> journal_;
};

} // namespace vorlune
