#include "cli/listing.h"

#include <gtest/gtest.h>
#include <sstream>

namespace vorlune::cli {
namespace {

TEST(ListingTest, JsonStringEscapesWhatJsonRequires) {
  EXPECT_EQ(JsonString("plain"), "\"plain\"");
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString("t\tn\nr\r\x01"), "\"t\\tn\\nr\\r\\u0001\"");
  EXPECT_EQ(JsonString("\xC3\xBC\xE2\x82\xAC"), "\"\xC3\xBC\xE2\x82\xAC\"");
}

TEST(ListingTest, DosDateAndTimeInIsoForm) {
  // 2021-03-04 05:06:08
  const std::uint16_t date = (2021 - 1980) << 9 | 3 << 5 | 4;
  const std::uint16_t time = 5 << 11 | 6 << 5 | 4;
  EXPECT_EQ(IsoDateTime(date, time), "2021-03-04T05:06:08");
}

TEST(ListingTest, AttributesAndMethods) {
  EXPECT_EQ(AttributeText(0x10), "D....");
  EXPECT_EQ(AttributeText(0x23), ".RH.A");
  TDirItem item;
  item.ActualMethod = MethodDeflate;
  EXPECT_EQ(MethodName(item), "Deflate");
  item.Header.Flag = FlagEncrypted;
  item.EncryptionAlgorithm = caAES_256;
  EXPECT_EQ(MethodName(item), "Deflate AES-256");
  item.ActualMethod = MethodStored;
  item.EncryptionAlgorithm = caPkzipClassic;
  EXPECT_EQ(MethodName(item), "Stored ZipCrypto");
}

TEST(ListingTest, TextHasOneLinePerEntryAndATotal) {
  TListingEntry entry;
  entry.Name = "a.txt";
  entry.Size = 100;
  entry.Packed = 40;
  entry.Ratio = 60;
  entry.Method = "Deflate";
  entry.Modified = "2021-03-04T05:06:08";
  entry.Attributes = "....A";
  std::ostringstream text;
  WriteListing(text, {2, [&](std::size_t) { return entry; }});
  EXPECT_NE(text.str().find("2021-03-04 05:06:08  ....A   100      40    60%  Deflate  a.txt\n"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("200      80    60%           2 entries\n"), std::string::npos)
      << text.str();
  std::ostringstream json;
  WriteJson(json, {});
  EXPECT_EQ(json.str(), "[]\n");
}

} // namespace
} // namespace vorlune::cli
