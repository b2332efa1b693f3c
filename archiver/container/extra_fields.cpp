#include "archiver/container/extra_fields.h"

#include "archiver/container/deflate_codec.h"

namespace vorlune {

namespace {

constexpr std::uint8_t NucxSignature[4] = {'N', 'U', 'C', 'X'};

} // namespace

TExtraField TExtraField::DeepCopy() const {
  TExtraField copy = *this;
  if (Data) {
    const auto data = Span();
    copy.Data = std::make_shared<Bytes>(data.begin(), data.end());
    copy.Offset = 0;
  }
  return copy;
}

TExtraField MakeExtraField(std::uint16_t headerId, Bytes data) {
  TExtraField field;
  field.HeaderId = headerId;
  field.DataSize = static_cast<std::uint16_t>(data.size());
  field.Data = std::make_shared<Bytes>(std::move(data));
  return field;
}

TExtraFields ParseExtraBlock(std::span<const std::uint8_t> block) {
  return ParseExtraBlock(std::make_shared<const Bytes>(block.begin(), block.end()));
}

TExtraFields ParseExtraBlock(const std::shared_ptr<const Bytes>& shared) {
  const std::span<const std::uint8_t> block(*shared);
  // Counted first, so that the list takes exactly the room its fields need.
  std::size_t count = 0;
  for (TByteReader r(block); r.Remaining() >= 4; ++count) {
    r.U16();
    const std::size_t declared = r.U16();
    r.Skip(std::min(declared, r.Remaining()));
  }
  TExtraFields fields;
  fields.reserve(count);
  TByteReader r(block);
  while (r.Remaining() >= 4) {
    TExtraField field;
    field.HeaderId = r.U16();
    const std::size_t declared = r.U16();
    field.Offset = static_cast<std::uint32_t>(r.Position());
    field.DataSize = static_cast<std::uint16_t>(std::min(declared, r.Remaining()));
    r.Skip(field.DataSize);
    if (field.DataSize)
      field.Data = shared;
    fields.push_back(std::move(field));
  }
  return fields;
}

void EncodeExtraFields(const TExtraFields& fields, Bytes& out) {
  TByteWriter w(out);
  for (const TExtraField& f : fields) {
    w.U16(f.HeaderId);
    w.U16(f.DataSize);
    auto data = f.Span();
    w.Append(data.first(std::min<std::size_t>(data.size(), f.DataSize)));
    // A field whose block is shorter than it declares is padded, so lengths stay true.
    for (std::size_t i = data.size(); i < f.DataSize; ++i)
      w.U8(0);
  }
}

TZip64Values ReadZip64Field(std::span<const std::uint8_t> data, const TZip64Markers& markers) {
  // Each value's place follows from the marked values before it.
  TZip64Values values;
  std::size_t pos = 0;
  auto next = [&](bool marked, std::size_t width) -> std::optional<std::uint64_t> {
    if (!marked)
      return std::nullopt;
    std::size_t at = pos;
    pos += width;
    if (pos > data.size())
      return std::nullopt;
    return width == 8 ? LoadLE32(data.data() + at) |
                            static_cast<std::uint64_t>(LoadLE32(data.data() + at + 4)) << 32
                      : LoadLE32(data.data() + at);
  };
  values.UncompressedSize = next(markers.UncompressedSize, 8);
  values.CompressedSize = next(markers.CompressedSize, 8);
  values.LocalHeaderOffset = next(markers.LocalHeaderOffset, 8);
  // The disk number is 4 bytes wide; the header has room for its low 2.
  if (auto disk = next(markers.DiskStart, 4))
    values.DiskStart = static_cast<std::uint32_t>(*disk & 0xFFFF);
  return values;
}

Bytes Zip64FieldData(const TZip64Markers& markers, std::uint64_t uncompressedSize,
                     std::uint64_t compressedSize, std::uint64_t localHeaderOffset,
                     std::uint32_t diskStart) {
  Bytes data;
  TByteWriter w(data);
  if (markers.UncompressedSize)
    w.U64(uncompressedSize);
  if (markers.CompressedSize)
    w.U64(compressedSize);
  if (markers.LocalHeaderOffset)
    w.U64(localHeaderOffset);
  if (markers.DiskStart)
    w.U32(diskStart);
  return data;
}

std::optional<WideString> ParseUnicodeNameField(std::span<const std::uint8_t> data) {
  if (data.size() < 8 || !std::equal(NucxSignature, NucxSignature + 4, data.begin()))
    return std::nullopt;
  std::uint64_t count = LoadLE32(data.data() + 4);
  if (count > (data.size() - 8) / 2)
    return std::nullopt;
  WideString name(count, u'\0');
  for (std::size_t i = 0; i < count; ++i)
    name[i] = LoadLE16(data.data() + 8 + 2 * i);
  return name;
}

TExtraField MakeUnicodeNameField(const WideString& name) {
  Bytes data;
  // Every entry keeps this field until the catalogue is written: no slack per name.
  data.reserve(8 + 2 * name.size());
  TByteWriter w(data);
  w.Append(std::span<const std::uint8_t>(NucxSignature));
  w.U32(static_cast<std::uint32_t>(name.size()));
  for (char16_t c : name)
    w.U16(c);
  return MakeExtraField(UnicodeNameExtraId, std::move(data));
}

std::optional<WideString> ParseInfoZipUnicodePath(std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t> nameBytes) {
  if (data.size() < 5 || data[0] != 1 || LoadLE32(data.data() + 1) != Crc32Of(nameBytes))
    return std::nullopt;
  auto utf8 = data.subspan(5);
  return platform::Utf8ToWide(
      std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

TExtraField MakeInfoZipUnicodePath(const WideString& name,
                                   std::span<const std::uint8_t> nameBytes) {
  Bytes data;
  TByteWriter w(data);
  w.U8(1);
  w.U32(Crc32Of(nameBytes));
  w.Append(platform::WideToUtf8(name));
  return MakeExtraField(InfoZipUnicodePathId, std::move(data));
}

std::optional<std::int64_t> ParseExtendedTimestamp(std::span<const std::uint8_t> data) {
  constexpr std::uint8_t ModificationTimeBit = 1;
  if (data.size() < 5 || !(data[0] & ModificationTimeBit))
    return std::nullopt;
  return LoadLE32(data.data() + 1);
}

std::optional<TExtraField> MakeExtendedTimestamp(std::int64_t unixTime) {
  if (unixTime < 0 || unixTime > 0xFFFFFFFF)
    return std::nullopt;
  Bytes data;
  TByteWriter w(data);
  w.U8(1);
  w.U32(static_cast<std::uint32_t>(unixTime));
  return MakeExtraField(ExtendedTimestampId, std::move(data));
}

std::optional<TAesExtra> ParseAesField(std::span<const std::uint8_t> data) {
  if (data.size() < 7)
    return std::nullopt;
  TByteReader r(data);
  TAesExtra aes;
  aes.VendorVersion = r.U16();
  aes.VendorId = r.U16();
  aes.Strength = r.U8();
  aes.ActualMethod = r.U16();
  return aes;
}

TExtraField MakeAesField(const TAesExtra& aes) {
  Bytes data;
  TByteWriter w(data);
  w.U16(aes.VendorVersion);
  w.U16(aes.VendorId);
  w.U8(aes.Strength);
  w.U16(aes.ActualMethod);
  return MakeExtraField(AesExtraId, std::move(data));
}

std::uint32_t Crc32Of(std::span<const std::uint8_t> bytes) {
  return Crc32(0, bytes.data(), bytes.size());
}

} // namespace vorlune
