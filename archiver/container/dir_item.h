// One catalogue item: an entry of the archive with its central header, names, extra fields,
// Zip64 values and the working fields of a batch.
#pragma once

#include "archiver/container/extra_fields.h"
#include "archiver/container/zip_records.h"
#include "archiver/types.h"
#include "platform/stream.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorlune {

class TReuseOrigin;

// Where the new data of an item that a batch writes comes from.
struct TItemSource {
  WideString SourceFileName;
  // A caller's stream holding the entry's data; shared, so that copies of the item in the
  // batch snapshot never outlive it.
  std::shared_ptr<platform::TStream> SourceStream;
  bool OwnsSourceStream = false;
  std::int64_t SourceStreamPosition = 0;
  std::string EntryPassword;
  WideString PreviousName; // the name before a pending rename
  // An entry of an earlier archive holding exactly this file's data, copied in place of
  // compressing the file.
  std::shared_ptr<TReuseOrigin> ReuseOrigin;
  std::int32_t ReuseIndex = -1;
};

// An item's source, held apart and copied with the item: the items read from an archive,
// most of a large catalogue, have none.
class TItemSourceSlot {
public:
  TItemSourceSlot() = default;
  TItemSourceSlot(const TItemSourceSlot& other)
      : source_(other.source_ ? std::make_unique<TItemSource>(*other.source_) : nullptr) {}
  TItemSourceSlot& operator=(const TItemSourceSlot& other) {
    if (this != &other)
      source_ = other.source_ ? std::make_unique<TItemSource>(*other.source_) : nullptr;
    return *this;
  }
  TItemSourceSlot(TItemSourceSlot&&) noexcept = default;
  TItemSourceSlot& operator=(TItemSourceSlot&&) noexcept = default;

  const TItemSource& Get() const {
    static const TItemSource none;
    return source_ ? *source_ : none;
  }
  TItemSource& Make() {
    if (!source_)
      source_ = std::make_unique<TItemSource>();
    return *source_;
  }
  void Reset() { source_.reset(); }

private:
  std::unique_ptr<TItemSource> source_;
};

struct TDirItem {
  TCentralDirHeader Header;
  WideString Name; // '/' separators, case kept; a directory's ends with '/'
  std::string Comment;
  TExtraFields ExtraFields;
  // The name field and the central extra fields as the archive holds them: an entry carried
  // over unchanged is written back with these bytes, so that another tool's choices stay.
  // Empty for an entry that the current batch writes; the name field also when its bytes are
  // the name's ASCII characters one for one (the name gives them back), and the extra block
  // when it is the implied timestamp alone. The extra block is the one that ExtraFields share.
  std::shared_ptr<const std::string> StoredNameBytes;
  std::shared_ptr<const Bytes> StoredExtra;
  TVZCryptoAlgorithm EncryptionAlgorithm = caPkzipClassic; // meaningful with flag bit 0
  bool NeedsZip64 = false;
  // Its local header or data shares bytes with another entry's: damage (or a zip bomb), so
  // the entry is neither extracted nor carried into an update.
  bool Overlaps = false;
  // The archive held an extended timestamp field alone, as this archiver writes it from
  // ModifiedUtc: ExtraFields leave it out (most entries of a large catalogue then need no
  // extra block in memory) and WrittenExtraFields gives it back.
  bool StampImplied = false;
  // The members below are placed so that the items of a large catalogue hold no padding.
  std::uint8_t EntryCompressionMode = 0;
  std::uint64_t Zip64UncompressedSize = 0;
  std::uint64_t Zip64CompressedSize = 0;
  std::uint64_t Zip64LocalHeaderOffset = 0;
  std::uint32_t Zip64DiskStart = 0;
  // The item's position in the snapshot of the running batch; -1 for one the batch made. An
  // entry carried over is copied from where this snapshot item lies, never found by name.
  std::int32_t SnapshotIndex = -1;
  // The modification time in seconds since 1970 UTC, from the extended timestamp field or,
  // for an entry being made, from its source; the DOS time stands in without it.
  std::optional<std::int64_t> ModifiedUtc;
  TItemSourceSlot SourceSlot;
  TVZProcessOperation Operation = poAdd;
  std::uint16_t ActualMethod = 0;
  bool Pending = false;
  bool Tagged = false;

  // The source; reading it from an item without one finds empty fields, writing makes one.
  const TItemSource& Source() const { return SourceSlot.Get(); }
  TItemSource& Source() { return SourceSlot.Make(); }

  // The fields that the entry's headers carry: ExtraFields, behind an implied timestamp that
  // they do not hold themselves.
  TExtraFields WrittenExtraFields() const {
    const auto isStamp = [](const TExtraField& f) { return f.HeaderId == ExtendedTimestampId; };
    if (!StampImplied || !ModifiedUtc ||
        std::any_of(ExtraFields.begin(), ExtraFields.end(), isStamp))
      return ExtraFields;
    TExtraFields fields;
    if (auto stamp = MakeExtendedTimestamp(*ModifiedUtc))
      fields.push_back(std::move(*stamp));
    fields.insert(fields.end(), ExtraFields.begin(), ExtraFields.end());
    return fields;
  }

  // The real values, from the Zip64 fields where the header holds a marker.
  std::uint64_t UncompressedSize() const {
    return Header.UncompressedSize == Marker32 ? Zip64UncompressedSize : Header.UncompressedSize;
  }
  std::uint64_t CompressedSize() const {
    return Header.CompressedSize == Marker32 ? Zip64CompressedSize : Header.CompressedSize;
  }
  std::uint64_t LocalHeaderOffset() const {
    return Header.LocalHeaderOffset == Marker32 ? Zip64LocalHeaderOffset : Header.LocalHeaderOffset;
  }
  std::uint32_t DiskStart() const {
    return Header.DiskNumberStart == Marker16 ? Zip64DiskStart : Header.DiskNumberStart;
  }
  // The directory bit, or, from a Unix host, a directory's mode alone (as some Unix tools
  // write directories).
  bool IsDirectory() const {
    constexpr std::uint32_t TypeMask = 0170000, DirectoryType = 0040000;
    return (Header.ExternalAttributes & AttrDirectory) ||
           (Header.VersionMadeBy >> 8 == HostUnix &&
            (Header.ExternalAttributes >> 16 & TypeMask) == DirectoryType);
  }
  // A symbolic link, made on a Unix host: its data is the link's target.
  bool IsSymbolicLink() const {
    constexpr std::uint32_t TypeMask = 0170000, LinkType = 0120000;
    return Header.VersionMadeBy >> 8 == HostUnix &&
           (Header.ExternalAttributes >> 16 & TypeMask) == LinkType;
  }
  // The modification time in seconds since 1970 UTC: the exact one where the entry carries
  // it, else the DOS time taken as local time.
  std::int64_t ModificationTime() const {
    return ModifiedUtc ? *ModifiedUtc : UnixTimeOfDos(Header.Date, Header.Time);
  }
  // The MS-DOS date (high 16 bits) and time as one signed number, as stamps are compared.
  std::int32_t DosStamp() const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Header.Date) << 16 | Header.Time);
  }
  bool IsEncrypted() const { return Header.Flag & FlagEncrypted; }
};

} // namespace vorlune
