// The catalogue manager of an open archive: the current catalogue and the batch snapshot,
// the end records as read or written, the size of any prefix, and the archive stream it
// reads and writes. It reads the catalogue of an existing archive (rebuilding it from the
// local headers when the central directory is damaged) and writes the central directory.
#pragma once

#include "archiver/container/archive_context.h"
#include "archiver/container/dir_array.h"
#include "archiver/container/zip_records.h"
#include "platform/stream.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlune {

class TVZDirManager {
public:
  // Manages `archiveStream` (not owned) for `archiver`. A new archive starts at the first
  // volume and receives the archiver's self-extractor stub when one is set (may raise 47 and
  // the platform's errors).
  TVZDirManager(platform::TStream* archiveStream, TArchiveContext& archiver, bool isNewArchive);
  TVZDirManager(const TVZDirManager&) = delete;
  TVZDirManager& operator=(const TVZDirManager&) = delete;

  platform::TStream* ArchiveStream;
  bool IsNewArchive;
  bool IsCustomStream; // the stream is not the archiver's own archive stream
  TVZDirArray BackupItems;
  TVZDirArray Items;
  std::string ArchiveComment;
  TZip64Locator Zip64Locator;
  TZip64EndRecord Zip64EndRecord;
  TEndRecord EndRecord;
  std::int64_t StubSize = 0;
  bool HasZip64 = false;
  std::int64_t CentralDirOffset = 0;
  // The catalogue was rebuilt from local headers: the central directory was missing or
  // damaged, so entries may be lost and attributes are guessed.
  bool Rebuilt = false;
  // What the end of the archive holds beyond what belongs to it, read past: bytes behind the
  // end record and its comment, or a comment whose length reaches past the end of the file.
  std::int64_t TrailingBytes = 0;
  bool CommentCut = false;
  // Entries whose bytes overlap another entry's, each marked Overlaps.
  std::int32_t OverlappingEntries = 0;
  // Reading checks the local header of every entry, not only the first and the last.
  bool CheckEveryLocalHeader = false;

  // Empties the catalogue and resets the end record.
  void ResetCatalogue();

  struct TFoundEndRecord {
    std::int64_t Position;
    TEndRecord Record;
    std::string Comment;        // as much of it as the file holds
    std::int64_t TrailingBytes; // behind the comment
    bool CommentCut;
  };
  // The end records in the last 65,557 bytes of the stream, most likely first: those whose
  // comment reaches exactly to the end, then those with bytes behind them, then those whose
  // comment is cut short; nearest the end first within each kind, at most a handful.
  std::vector<TFoundEndRecord> EndRecordCandidates();
  std::optional<TFoundEndRecord> FindEndRecord();
  bool HasEndRecord() { return FindEndRecord().has_value(); }

  // Fills Items from the central directory, or from the local headers when there is no
  // usable directory. Raises 35 when nothing can be recovered (40 when a Zip64 locator was
  // found without its record), 44 when a volume set would need a rebuild. Marks the entries
  // that overlap others.
  void ReadCatalogue();
  // Copies the archiver's stub file to the start of the stream (raises 47 when it cannot fit
  // on the first volume).
  void CopySfxStub();
  // Sets StubSize from the end record's position (`workingPosition`) or the first entry.
  void DetectStubSize(std::int64_t workingPosition);
  // Adds StubSize to the local header offsets of every entry.
  void RebaseOffsets();
  // Position of `pattern` at or after `start`, searched in 10,000-byte windows; -1 when
  // absent. The stream position is kept.
  std::int64_t ScanForSignature(std::int64_t start, std::span<const std::uint8_t> pattern);
  // Position of the next local header signature at or after `start` with a whole header
  // behind it, searched in 65,535-byte windows; -1 when there is none.
  std::int64_t FindNextLocalHeader(std::int64_t start);
  // Rebuilds Items from the local headers (raises 35 when there is none, 44 for a volume set).
  void RebuildFromLocalHeaders();

  // Writes the central directory, the Zip64 end records when needed and the end record with
  // the archive comment at the end of the stream (`stream` replaces the archive stream when
  // given). In a split or spanned archive the directory goes on over new volumes as they
  // fill, and the last volume then gets its final name. Raises 46 on a short write.
  void WriteCatalogue(platform::TStream* stream = nullptr);

private:
  bool IsMultiVolume() const;
  void ReadItems();
  // Reads the catalogue that `found` points at; false when it does not read cleanly.
  bool ReadCatalogueOf(const TFoundEndRecord& found);
  void TakeFindings(const TFoundEndRecord& found);
  // Whether the local headers of the catalogue's entries lie where it says, with the names it
  // gives: every one's, or the first and the last.
  bool LocalHeadersAgree(bool everyOne);
  bool LocalHeaderAgrees(const TDirItem& item);
  bool ReadZip64Records(std::int64_t& workingPosition);
  bool IsZip64EndRecordAt(std::int64_t position);
  void ReadCentralDirectory(std::int64_t start, std::uint64_t count);
  bool LocalHeaderMatchesFirstItem(std::int64_t position);
  void AppendRebuiltItem(std::int64_t position, const TLocalFileHeader& local,
                         class TForwardScanner& scanner, class TDescriptorFinder& descriptors);

  TArchiveContext& archiver_;
  bool zip64RecordMissing_ = false; // an end record needed a Zip64 record that is not there
};

} // namespace vorlune
