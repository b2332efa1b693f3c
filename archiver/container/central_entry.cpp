#include "archiver/container/central_entry.h"

#include "archiver/container/entry_names.h"
#include "archiver/errors.h"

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

std::size_t Zip64FieldSize(const TZip64Markers& m) {
  std::size_t size =
      (m.UncompressedSize + m.CompressedSize + m.LocalHeaderOffset) * 8 + (m.DiskStart ? 4 : 0);
  return size ? size + 4 : 0;
}

} // namespace

TZip64Markers MarkersOf(const TCentralDirHeader& header) {
  return {header.UncompressedSize == Marker32, header.CompressedSize == Marker32,
          header.LocalHeaderOffset == Marker32, header.DiskNumberStart == Marker16};
}

TDirItem ReadCentralEntry(platform::TStream& stream, bool oemFileNames) {
  TDirItem item;
  item.Header = TCentralDirHeader::Decode(ReadExactly(stream, CentralHeaderSize));
  if ((item.Header.Flag & FlagEncrypted) && item.Header.VersionNeeded < VersionAesLimit)
    item.EncryptionAlgorithm = caPkzipClassic;
  item.ActualMethod = item.Header.Method;
  Bytes name = ReadExactly(stream, item.Header.NameLength);
  item.ExtraFields = ParseExtraBlock(ReadExactly(stream, item.Header.ExtraLength));
  InterpretEntryFields(item, name, oemFileNames);
  Bytes comment = ReadExactly(stream, item.Header.CommentLength);
  item.Comment.assign(comment.begin(), comment.end());
  return item;
}

void InterpretEntryFields(TDirItem& item, std::span<const std::uint8_t> nameBytes,
                          bool oemFileNames) {
  item.Name = DecodeEntryName(nameBytes, oemFileNames, item.Header.Flag, item.Header.VersionMadeBy);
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
    }
  }
  if (nucxName)
    item.Name = *nucxName;
  else if (infoZipName)
    item.Name = *infoZipName;
}

void EncodeCentralEntry(TDirItem& item, bool oemFileNames, Bytes& out) {
  TZip64Markers markers = MarkersOf(item.Header);
  std::size_t extraLength = Zip64FieldSize(markers);
  for (const TExtraField& field : item.ExtraFields)
    if (field.HeaderId != Zip64ExtraId)
      extraLength += 4 + field.DataSize;
  std::string name = EncodeEntryName(item.Name, oemFileNames);
  item.Header.ExtraLength = static_cast<std::uint16_t>(extraLength);
  item.Header.NameLength = static_cast<std::uint16_t>(name.size());

  item.Header.EncodeTo(out);
  TByteWriter w(out);
  w.Append(name);
  if (Zip64FieldSize(markers)) {
    Bytes data = Zip64FieldData(markers, item.Zip64UncompressedSize, item.Zip64CompressedSize,
                                item.Zip64LocalHeaderOffset, item.Zip64DiskStart);
    w.U16(Zip64ExtraId);
    w.U16(static_cast<std::uint16_t>(data.size()));
    w.Append(data);
  }
  TExtraFields others;
  for (const TExtraField& field : item.ExtraFields)
    if (field.HeaderId != Zip64ExtraId)
      others.push_back(field);
  EncodeExtraFields(others, out);
  std::string comment = item.Comment;
  comment.resize(item.Header.CommentLength); // the header's length rules; a short one is padded
  w.Append(comment);
}

} // namespace vorlune
