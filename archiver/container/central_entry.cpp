#include "archiver/container/central_entry.h"

#include "archiver/container/entry_names.h"
#include "archiver/errors.h"
#include "platform/filesystem.h"

#include <algorithm>

namespace vorlune {

namespace {

Bytes ReadExactly(platform::TStream& stream, std::size_t count) {
  Bytes bytes(count);
  if (count && stream.Read(bytes.data(), static_cast<std::int64_t>(count)) !=
                   static_cast<std::int64_t>(count))
    throw EVZException(neInvalidArchive, nullptr);
  return bytes;
}

void TakeZip64Values(TDirItem& item, std::span<const std::uint8_t> data) {
  TZip64Values values = ReadZip64Field(data, MarkersOf(item.Header));
  if (values.UncompressedSize)
    item.Zip64UncompressedSize = *values.UncompressedSize;
  if (values.CompressedSize)
    item.Zip64CompressedSize = *values.CompressedSize;
  if (values.LocalHeaderOffset)
    item.Zip64LocalHeaderOffset = *values.LocalHeaderOffset;
  if (values.DiskStart)
    item.Zip64DiskStart = *values.DiskStart;
  item.NeedsZip64 = true;
}

void TakeAesField(TDirItem& item, std::span<const std::uint8_t> data) {
  if (item.Header.VersionNeeded >= VersionAesLimit)
    return;
  auto aes = ParseAesField(data);
  if (!aes)
    return;
  static constexpr TVZCryptoAlgorithm byStrength[] = {caAES_128, caAES_192, caAES_256};
  if (aes->Strength >= 1 && aes->Strength <= 3)
    item.EncryptionAlgorithm = byStrength[aes->Strength - 1];
  item.ActualMethod = aes->ActualMethod;
}

// An entry from MS-DOS, OS/2, NTFS or VFAT, whose tools may store their own separator. Not
// our own entries (made here with the Unix mode) nor an exact name from our Unicode field:
// there a backslash belongs to the name.
bool UsesBackslashes(const TDirItem& item) {
  const int host = item.Header.VersionMadeBy >> 8;
  const bool dosFamily = host == 0 || host == 6 || host == 11 || host == 14;
  const bool exactName =
      std::any_of(item.ExtraFields.begin(), item.ExtraFields.end(), [](const TExtraField& field) {
        return field.HeaderId == UnicodeNameExtraId && ParseUnicodeNameField(field.Span());
      });
  return dosFamily && !exactName && !(item.Header.ExternalAttributes & platform::UnixModeMarker);
}

// Whether a Zip64 field, maybe written by another tool, holds the item's marked values.
bool HoldsZip64Values(std::span<const std::uint8_t> data, const TZip64Markers& markers,
                      const TDirItem& item) {
  // A field with more values than the header marks holds some that no longer apply.
  if (data.size() != Zip64FieldData(markers, 0, 0, 0, 0).size())
    return false;
  const TZip64Values held = ReadZip64Field(data, markers);
  return (!markers.UncompressedSize || held.UncompressedSize == item.Zip64UncompressedSize) &&
         (!markers.CompressedSize || held.CompressedSize == item.Zip64CompressedSize) &&
         (!markers.LocalHeaderOffset || held.LocalHeaderOffset == item.Zip64LocalHeaderOffset) &&
         (!markers.DiskStart || held.DiskStart == item.Zip64DiskStart);
}

// The extra fields of the item's central header: a Zip64 field for the values its header
// marks, then its other fields. An entry carried over keeps its block byte for byte, only a
// Zip64 field whose values moved (the entry did) being written anew in its place.
Bytes CentralExtraBlock(const TDirItem& item) {
  const TZip64Markers markers = MarkersOf(item.Header);
  const Bytes zip64 = Zip64FieldData(markers, item.Zip64UncompressedSize, item.Zip64CompressedSize,
                                     item.Zip64LocalHeaderOffset, item.Zip64DiskStart);
  TExtraFields fields =
      item.StoredExtra ? ParseExtraBlock(item.StoredExtra) : item.WrittenExtraFields();
  const auto found = std::find_if(fields.begin(), fields.end(),
                                  [](const TExtraField& f) { return f.HeaderId == Zip64ExtraId; });
  const bool unchanged =
      found == fields.end() ? zip64.empty() : HoldsZip64Values(found->Span(), markers, item);
  if (item.StoredExtra && unchanged)
    return *item.StoredExtra;
  auto at = fields.begin();
  if (found != fields.end())
    at = fields.erase(found);
  if (!zip64.empty())
    fields.insert(at, MakeExtraField(Zip64ExtraId, zip64));
  Bytes block;
  EncodeExtraFields(fields, block);
  return block;
}

// An extra block that is the extended timestamp alone, with the modification time only, is
// what the entry writes itself from ModifiedUtc: the item drops the block and keeps the time.
bool ImpliesItsStamp(TDirItem& item, const Bytes& block) {
  constexpr std::size_t StampBlockSize = 4 + 5;
  constexpr std::uint8_t ModificationTimeOnly = 1;
  if (block.size() != StampBlockSize || item.ExtraFields.size() != 1 || !item.ModifiedUtc)
    return false;
  const TExtraField& field = item.ExtraFields.front();
  if (field.HeaderId != ExtendedTimestampId || field.Span().size() != 5 ||
      field.Span()[0] != ModificationTimeOnly)
    return false;
  item.ExtraFields = TExtraFields(); // its capacity goes too
  item.StampImplied = true;
  return true;
}

} // namespace

TZip64Markers MarkersOf(const TCentralDirHeader& header) {
  return {header.UncompressedSize == Marker32, header.CompressedSize == Marker32,
          header.LocalHeaderOffset == Marker32, header.DiskNumberStart == Marker16};
}

TDirItem ReadCentralEntry(platform::TStream& stream, bool oemFileNames) {
  TDirItem item;
  item.Header = TCentralDirHeader::Decode(ReadExactly(stream, CentralHeaderSize));
  if (item.Header.Signature != CentralHeaderSignature)
    throw EVZException(neInvalidArchive, nullptr);
  if ((item.Header.Flag & FlagEncrypted) && item.Header.VersionNeeded < VersionAesLimit)
    item.EncryptionAlgorithm = caPkzipClassic;
  item.ActualMethod = item.Header.Method;
  Bytes name = ReadExactly(stream, item.Header.NameLength);
  auto extra = std::make_shared<const Bytes>(ReadExactly(stream, item.Header.ExtraLength));
  item.ExtraFields = ParseExtraBlock(extra);
  InterpretEntryFields(item, name, oemFileNames);
  if (UsesBackslashes(item))
    std::replace(item.Name.begin(), item.Name.end(), u'\\', u'/');
  DropNameBytesThatRepeatTheName(item);
  if (!ImpliesItsStamp(item, *extra))
    item.StoredExtra = std::move(extra);
  Bytes comment = ReadExactly(stream, item.Header.CommentLength);
  item.Comment.assign(comment.begin(), comment.end());
  return item;
}

void InterpretEntryFields(TDirItem& item, std::span<const std::uint8_t> nameBytes,
                          bool oemFileNames) {
  item.Name = DecodeEntryName(nameBytes, oemFileNames, item.Header.Flag, item.Header.VersionMadeBy);
  item.StoredNameBytes = std::make_shared<const std::string>(nameBytes.begin(), nameBytes.end());
  std::optional<WideString> nucxName, infoZipName;
  for (const TExtraField& field : item.ExtraFields) {
    switch (field.HeaderId) {
    case Zip64ExtraId:
      TakeZip64Values(item, field.Span());
      break;
    case UnicodeNameExtraId:
      if (auto name = ParseUnicodeNameField(field.Span()))
        nucxName = name;
      break;
    case InfoZipUnicodePathId:
      if (auto name = ParseInfoZipUnicodePath(field.Span(), nameBytes))
        infoZipName = name;
      break;
    case AesExtraId:
      TakeAesField(item, field.Span());
      break;
    case ExtendedTimestampId:
      if (auto time = ParseExtendedTimestamp(field.Span()))
        item.ModifiedUtc = time;
      break;
    }
  }
  if (nucxName)
    item.Name = *nucxName;
  else if (infoZipName)
    item.Name = *infoZipName;
}

std::string NameFieldOf(const TDirItem& item, bool oemFileNames) {
  // The UTF-8 flag of the header tells which form the local header gave the name.
  return item.StoredNameBytes
             ? *item.StoredNameBytes
             : EncodeEntryName(item.Name, oemFileNames, !(item.Header.Flag & FlagUtf8)).Bytes;
}

void DropNameBytesThatRepeatTheName(TDirItem& item) {
  if (item.StoredNameBytes &&
      std::equal(item.StoredNameBytes->begin(), item.StoredNameBytes->end(), item.Name.begin(),
                 item.Name.end(), [](char byte, char16_t c) {
                   return static_cast<unsigned char>(byte) < 0x80 &&
                          c == static_cast<unsigned char>(byte);
                 }))
    item.StoredNameBytes.reset();
}

void EncodeCentralEntry(TDirItem& item, bool oemFileNames, Bytes& out) {
  const std::string name = NameFieldOf(item, oemFileNames);
  const Bytes extra = CentralExtraBlock(item);
  item.Header.ExtraLength = static_cast<std::uint16_t>(extra.size());
  item.Header.NameLength = static_cast<std::uint16_t>(name.size());

  item.Header.EncodeTo(out);
  TByteWriter w(out);
  w.Append(name);
  w.Append(extra);
  std::string comment = item.Comment;
  comment.resize(item.Header.CommentLength); // the header's length rules; a short one is padded
  w.Append(comment);
}

} // namespace vorlune
