#include "archiver/container/central_entry.h"
#include "archiver/container/entry_names.h"
#include "archiver/container/local_entry.h"
#include "platform/memory_stream.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>
#include <optional>

namespace vorlune {
namespace {

using testing::FromHex;
using testing::ToHex;

// An entry as the update pass makes it: 5 bytes deflated to 7, Unicode name field.
TDirItem PlainItem() {
  TDirItem item;
  TCentralDirHeader& h = item.Header;
  h.VersionMadeBy = h.VersionNeeded = VersionOem;
  h.Method = MethodDeflate;
  h.Time = 0x6C2A;
  h.Date = 0x5A8F;
  h.Crc32 = 0x3610A686;
  h.CompressedSize = 7;
  h.UncompressedSize = 5;
  h.ExternalAttributes = AttrArchive;
  h.LocalHeaderOffset = 0x1234;
  item.Name = u"hello.txt";
  item.ExtraFields.push_back(MakeUnicodeNameField(item.Name));
  return item;
}

TDirItem DirectoryItem() {
  TDirItem item;
  TCentralDirHeader& h = item.Header;
  h.VersionMadeBy = h.VersionNeeded = VersionOem;
  h.Flag = FlagDirectory;
  h.Time = 0x6C2A;
  h.Date = 0x5A8F;
  h.ExternalAttributes = AttrDirectory;
  item.Name = u"dir/";
  item.ExtraFields.push_back(MakeUnicodeNameField(item.Name));
  return item;
}

// Under zmAlways the sizes and the offset all move to the Zip64 field.
TDirItem Zip64Item() {
  TDirItem item = PlainItem();
  item.ExtraFields.clear();
  item.Header.VersionMadeBy = item.Header.VersionNeeded = VersionZip64;
  item.Header.CompressedSize = item.Header.UncompressedSize = Marker32;
  item.Header.LocalHeaderOffset = Marker32;
  item.NeedsZip64 = true;
  item.Zip64UncompressedSize = 10;
  item.Zip64CompressedSize = 12;
  item.Zip64LocalHeaderOffset = 0;
  item.Name = u"a.txt";
  return item;
}

TDirItem SmallOutputZip64Item() {
  TDirItem item = Zip64Item();
  item.Header.CompressedSize = 3;
  item.Header.LocalHeaderOffset = 0;
  return item;
}

const char* const HelloUnicodeField =
    "4E 55 1A 00 'NUCX' 09 00 00 00 68 00 65 00 6C 00 6C 00 6F 00 2E 00 74 00 78 00 74 00";

TEST(RecordsTest, CentralHeaderImages) {
  struct Case {
    const char* label;
    TDirItem item;
    std::string expected;
  } cases[] = {
      {"plain", PlainItem(),
       std::string("50 4B 01 02 14 00 14 00 00 00 08 00 2A 6C 8F 5A 86 A6 10 36 07 00 00 00 05 00 "
                   "00 00 09 00 1E 00 00 00 00 00 00 00 20 00 00 00 34 12 00 00 'hello.txt' ") +
           HelloUnicodeField},
      {"directory", DirectoryItem(),
       "50 4B 01 02 14 00 14 00 02 00 00 00 2A 6C 8F 5A 00 00 00 00 00 00 00 00 00 00 00 00 04 00 "
       "14 00 00 00 00 00 00 00 10 00 00 00 00 00 00 00 'dir/' "
       "4E 55 10 00 'NUCX' 04 00 00 00 64 00 69 00 72 00 2F 00"},
      {"zip64", Zip64Item(),
       "50 4B 01 02 2D 00 2D 00 00 00 08 00 2A 6C 8F 5A 86 A6 10 36 FF FF FF FF FF FF FF FF 05 00 "
       "1C 00 00 00 00 00 00 00 20 00 00 00 FF FF FF FF 'a.txt' "
       "01 00 18 00 0A 00 00 00 00 00 00 00 0C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (Case& c : cases) {
    Bytes out;
    EncodeCentralEntry(c.item, true, out);
    EXPECT_EQ(ToHex(out), ToHex(FromHex(c.expected))) << c.label;
  }
}

TEST(RecordsTest, LocalHeaderImages) {
  struct Case {
    const char* label;
    TDirItem item;
    std::string expected;
  } cases[] = {
      {"plain", PlainItem(),
       std::string("50 4B 03 04 14 00 00 00 08 00 2A 6C 8F 5A 86 A6 10 36 07 00 00 00 05 00 00 00 "
                   "09 00 1E 00 'hello.txt' ") +
           HelloUnicodeField},
      {"directory", DirectoryItem(),
       "50 4B 03 04 14 00 02 00 00 00 2A 6C 8F 5A 00 00 00 00 00 00 00 00 00 00 00 00 04 00 14 00 "
       "'dir/' 4E 55 10 00 'NUCX' 04 00 00 00 64 00 69 00 72 00 2F 00"},
      {"zip64", Zip64Item(),
       "50 4B 03 04 2D 00 00 00 08 00 2A 6C 8F 5A 86 A6 10 36 FF FF FF FF FF FF FF FF 05 00 14 00 "
       "'a.txt' 01 00 10 00 0A 00 00 00 00 00 00 00 0C 00 00 00 00 00 00 00"},
      // A large source that deflated small: both sizes are in the Zip64 field, so both header
      // fields hold the marker.
      {"zip64 small output", SmallOutputZip64Item(),
       "50 4B 03 04 2D 00 00 00 08 00 2A 6C 8F 5A 86 A6 10 36 FF FF FF FF FF FF FF FF 05 00 14 00 "
       "'a.txt' 01 00 10 00 0A 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"},
  };
  for (Case& c : cases) {
    Bytes out;
    std::string name = EncodeEntryName(c.item.Name, true, false).Bytes;
    EncodeLocalEntry(c.item, name, out);
    EXPECT_EQ(ToHex(out), ToHex(FromHex(c.expected))) << c.label;
    EXPECT_EQ(out.size(), LocalEntrySize(c.item, name.size())) << c.label;
  }
}

TEST(RecordsTest, Zip64FieldCarriesOnlyMarkedValues) {
  TDirItem item = PlainItem();
  item.ExtraFields.clear();
  item.Name = u"f";
  item.Header.LocalHeaderOffset = Marker32; // zmAuto: only the offset is too large
  item.Zip64LocalHeaderOffset = 0x100000000;
  item.NeedsZip64 = true;
  // A Zip64 field brought along from a read archive is never written again.
  item.ExtraFields.push_back(MakeExtraField(Zip64ExtraId, Bytes(16, 0xEE)));
  Bytes out;
  EncodeCentralEntry(item, true, out);
  EXPECT_EQ(ToHex(Bytes(out.begin() + 46, out.end())),
            ToHex(FromHex("'f' 01 00 08 00 00 00 00 00 01 00 00 00")));
  EXPECT_EQ(item.Header.ExtraLength, 12);

  Bytes local;
  EncodeLocalEntry(item, "f", local);
  EXPECT_EQ(local.size(), LocalHeaderSize + 1) << "no Zip64 field for the offset alone";
}

TEST(RecordsTest, ReadingACentralHeaderBackGivesTheItem) {
  TDirItem item = Zip64Item();
  item.Name = u"d\u00e9j\u00e0/\u65e5.txt";
  item.ExtraFields.push_back(MakeUnicodeNameField(item.Name));
  item.ExtraFields.push_back(MakeAesField({2, 0x4541, 3, MethodDeflate}));
  item.Header.Method = MethodAes;
  item.Header.Flag = FlagEncrypted;
  item.Comment = "note";
  item.Header.CommentLength = 4;
  Bytes out;
  EncodeCentralEntry(item, true, out);

  platform::TMemoryStream stream;
  stream.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
  stream.SetPosition(0);
  TDirItem read = ReadCentralEntry(stream, true);
  EXPECT_EQ(read.Name, item.Name);
  EXPECT_EQ(read.UncompressedSize(), 10u);
  EXPECT_EQ(read.CompressedSize(), 12u);
  EXPECT_EQ(read.LocalHeaderOffset(), 0u);
  EXPECT_TRUE(read.NeedsZip64);
  EXPECT_EQ(read.EncryptionAlgorithm, caAES_256);
  EXPECT_EQ(read.ActualMethod, MethodDeflate);
  EXPECT_EQ(read.Comment, "note");
  EXPECT_EQ(read.ExtraFields.size(), 3u) << "every field is kept, the Zip64 one included";
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(out.size()));
}

TEST(RecordsTest, MalformedExtraFieldsNeverFailARead) {
  // A field that claims 100 bytes with 6 left is cut; 3 trailing bytes are too few for a field.
  TExtraFields fields = ParseExtraBlock(FromHex("CA FE 02 00 01 02 99 99 64 00 01 02 03 04 05 06"));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].HeaderId, 0x9999);
  EXPECT_EQ(fields[1].DataSize, 6);
  EXPECT_EQ(ParseExtraBlock(FromHex("01 00 00 00 AA BB CC")).size(), 1u);

  struct UnicodeCase {
    const char* data;
    bool valid;
  } unicode[] = {
      {"'NUCX' 01 00 00 00 41 00", true},
      {"'NUCY' 01 00 00 00 41 00", false}, // not "NUCX"
      {"'NUCX' 02 00 00 00 41 00", false}, // count beyond the data
      {"'NUCX' FF FF FF FF 41 00", false}, // count beyond any data
      {"'NUCX' 00 00", false},             // count itself cut
      {"'NUCX' 00 00 00 00", true},        // empty name
  };
  for (const UnicodeCase& c : unicode)
    EXPECT_EQ(ParseUnicodeNameField(FromHex(c.data)).has_value(), c.valid) << c.data;

  // A Zip64 value that does not fit in the field is not read; the next ones keep their place.
  TZip64Values values =
      ReadZip64Field(FromHex("05 00 00 00 00 00 00 00"), {true, true, false, false});
  EXPECT_EQ(values.UncompressedSize, 5u);
  EXPECT_FALSE(values.CompressedSize);
  values =
      ReadZip64Field(FromHex("07 00 00 00 00 00 00 00 03 00 00 00"), {false, false, true, true});
  EXPECT_EQ(values.LocalHeaderOffset, 7u);
  EXPECT_EQ(values.DiskStart, 3u);
}

TEST(RecordsTest, ExtendedTimestampGivesTheExactTimeWhereItHoldsOne) {
  const struct {
    const char* data;
    std::optional<std::int64_t> time;
  } cases[] = {
      {"01 01 F1 53 65", 1700000001},                         // a central field
      {"07 01 F1 53 65 00 00 00 00 00 00 00 00", 1700000001}, // Info-ZIP's local one
      {"01 FF FF FF FF", 0xFFFFFFFF},                         // unsigned, as Go and 7-Zip read it
      {"06 01 F1 53 65", std::nullopt},                       // no modification time
      {"01 01 F1 53", std::nullopt},                          // cut short
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseExtendedTimestamp(FromHex(c.data)), c.time) << c.data;
  ASSERT_TRUE(MakeExtendedTimestamp(1700000001));
  const TExtraField field = *MakeExtendedTimestamp(1700000001);
  EXPECT_EQ(field.HeaderId, ExtendedTimestampId);
  EXPECT_EQ(ToHex(Bytes(field.Span().begin(), field.Span().end())),
            ToHex(FromHex("01 01 F1 53 65")));
  EXPECT_FALSE(MakeExtendedTimestamp(-1)) << "a time the field cannot hold is left out";
  EXPECT_FALSE(MakeExtendedTimestamp(std::int64_t{1} << 32));

  // Read back from a central header, it wins over the DOS time.
  TDirItem item = PlainItem();
  item.ExtraFields.push_back(*MakeExtendedTimestamp(1700000001));
  Bytes out;
  EncodeCentralEntry(item, true, out);
  platform::TMemoryStream stream;
  stream.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
  stream.SetPosition(0);
  EXPECT_EQ(ReadCentralEntry(stream, true).ModificationTime(), 1700000001);
  EXPECT_EQ(PlainItem().ModificationTime(),
            UnixTimeOfDos(PlainItem().Header.Date, PlainItem().Header.Time));
}

// A central header holding `extra` as its extra block, read back.
TDirItem ReadWithExtra(const Bytes& extra, Bytes& written) {
  TDirItem item = PlainItem();
  item.StoredExtra = std::make_shared<const Bytes>(extra);
  item.ExtraFields = ParseExtraBlock(item.StoredExtra);
  written.clear();
  EncodeCentralEntry(item, true, written);
  platform::TMemoryStream stream;
  stream.WriteBuffer(written.data(), static_cast<std::int64_t>(written.size()));
  stream.SetPosition(0);
  return ReadCentralEntry(stream, true);
}

// Only the timestamp that this archiver writes itself is left to the time; every block is
// written back byte for byte, and a renamed entry's fields still carry the time.
TEST(RecordsTest, ATimestampAloneIsKeptAsTheTimeAndWrittenBackAsItWas) {
  const struct {
    const char* label;
    const char* extra;
    bool implied;
  } cases[] = {
      {"modification time alone", "55 54 05 00 01 F1 53 65 65", true},
      {"with the access time", "55 54 09 00 03 F1 53 65 65 F0 53 65 65", false},
      {"beside another field", "55 54 05 00 01 F1 53 65 65 CA FE 01 00 07", false},
      {"behind another field", "CA FE 00 00 55 54 05 00 01 F1 53 65 65", false},
      {"with a byte behind it", "55 54 05 00 01 F1 53 65 65 00", false},
      {"a creation time only", "55 54 05 00 04 F1 53 65 65", false},
      {"no block", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes written, rewritten;
    TDirItem read = ReadWithExtra(FromHex(c.extra), written);
    EXPECT_EQ(read.StampImplied, c.implied);
    if (c.implied) {
      EXPECT_EQ(read.StoredExtra, nullptr);
      EXPECT_TRUE(read.ExtraFields.empty());
      EXPECT_EQ(read.ModificationTime(), 0x656553F1);
      const TExtraFields fields = read.WrittenExtraFields();
      ASSERT_EQ(fields.size(), 1u);
      EXPECT_EQ(ToHex(Bytes(fields[0].Span().begin(), fields[0].Span().end())),
                ToHex(FromHex("01 F1 53 65 65")));
    }
    EncodeCentralEntry(read, true, rewritten);
    EXPECT_EQ(ToHex(rewritten), ToHex(written));
  }
}

TEST(RecordsTest, NamesFromOtherTools) {
  const WideString name = u"caf\u00e9.txt";
  // Priority: "NUCX", then Info-ZIP's Unicode path (when its CRC matches), then the UTF-8 flag.
  Bytes oemBytes = {'c', 'a', 'f', 0x82, '.', 't', 'x', 't'};
  TDirItem item;
  InterpretEntryFields(item, oemBytes, true);
  EXPECT_EQ(item.Name, name) << "code pages";

  Bytes utf8 = {'c', 'a', 'f', 0xC3, 0xA9, '.', 't', 'x', 't'};
  item.Header.Flag = FlagUtf8;
  InterpretEntryFields(item, utf8, true);
  EXPECT_EQ(item.Name, name) << "bit 11";

  item.Header.Flag = 0;
  item.Header.VersionMadeBy = 3 << 8 | 30;
  InterpretEntryFields(item, utf8, true);
  EXPECT_EQ(item.Name, name) << "well-formed UTF-8 from a Unix host";
  InterpretEntryFields(item, oemBytes, true);
  EXPECT_EQ(item.Name, name) << "other bytes from a Unix host go through the code pages";

  item.Header.VersionMadeBy = VersionOem;
  item.ExtraFields = {MakeInfoZipUnicodePath(u"\u65e5.txt", utf8)};
  InterpretEntryFields(item, utf8, true);
  EXPECT_EQ(item.Name, u"\u65e5.txt") << "0x7075 with a matching CRC";
  InterpretEntryFields(item, oemBytes, true);
  EXPECT_EQ(item.Name, name) << "0x7075 whose CRC belongs to other bytes is ignored";

  item.ExtraFields.push_back(MakeUnicodeNameField(u"nucx.txt"));
  InterpretEntryFields(item, utf8, true);
  EXPECT_EQ(item.Name, u"nucx.txt");
}

TEST(RecordsTest, NamesWeWrite) {
  struct Case {
    WideString name;
    bool oem;
    bool codePage;
    std::string bytes;
    bool utf8;
    bool unicodePath;
  } cases[] = {
      {u"plain/name.txt", true, false, "plain/name.txt", false, false},
      {u"plain/name.txt", true, true, "plain/name.txt", false, false},
      {u"caf\u00e9", true, false, "caf\xc3\xa9", true, false},
      {u"caf\u00e9", false, false, "caf\xc3\xa9", true, false},
      {u"\u65e5/\U0001F600", true, false, "\xe6\x97\xa5/\xf0\x9f\x98\x80", true, false},
      // The code-page form, for readers that know no UTF-8 flag.
      {u"caf\u00e9", true, true, "caf\x82", false, true},
      {u"caf\u00e9", false, true, "caf\xe9", false, true},
      {u"\u20ac", false, true, "\x80", false, true},
      {u"\u20ac", true, true, "\xe2\x82\xac", true, false}, // the euro sign has no place in CP437
      {u"\u65e5/\U0001F600", true, true, "\xe6\x97\xa5/\xf0\x9f\x98\x80", true, false},
  };
  for (const Case& c : cases) {
    const TEncodedName encoded = EncodeEntryName(c.name, c.oem, c.codePage);
    EXPECT_EQ(encoded.Bytes, c.bytes);
    EXPECT_EQ(encoded.Utf8, c.utf8);
    EXPECT_EQ(encoded.NeedsUnicodePath, c.unicodePath);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded.Bytes.data());
    EXPECT_EQ(DecodeEntryName({bytes, encoded.Bytes.size()}, c.oem, c.utf8 ? FlagUtf8 : 0, 20),
              c.name)
        << "read back as written";
  }
}

TEST(RecordsTest, EveryOemByteIsACharacterOfItsOwn) {
  // Box drawing, Greek and signs that the ANSI page does not hold.
  const Bytes bytes = {0x9E, 0xA9, 0xB0, 0xC9, 0xDF, 0xE0, 0xEB, 0xFE};
  EXPECT_EQ(DecodeEntryName(bytes, true, 0, VersionOem),
            u"\u20a7\u2310\u2591\u2554\u2580\u03b1\u03b4\u25a0");
}

TEST(RecordsTest, LocalZip64IsReservedWhereDataCouldReachTheMarker) {
  EXPECT_FALSE(LocalHeaderNeedsZip64(1000));
  EXPECT_FALSE(LocalHeaderNeedsZip64(0xFF000000));
  EXPECT_TRUE(LocalHeaderNeedsZip64(0xFFFF0000)) << "incompressible data may grow past 4 GiB";
  EXPECT_TRUE(LocalHeaderNeedsZip64(0x100000000));
}

TEST(RecordsTest, DosTimeRoundTrip) {
  std::int64_t t = UnixTimeOfDos(0x5A8F, 0x6C2A);
  std::uint32_t dos = DosDateTime(t);
  EXPECT_EQ(dos >> 16, 0x5A8Fu);
  EXPECT_EQ(dos & 0xFFFF, 0x6C2Au);
  EXPECT_EQ(DosDateTime(0) >> 16, (1u << 5 | 1u)) << "before 1980 clamps to 1980-01-01";
}

} // namespace
} // namespace vorlune
