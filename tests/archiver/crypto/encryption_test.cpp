#include "archiver/archiver.h"
#include "archiver/container/deflate_codec.h"
#include "archiver/container/dir_manager.h"
#include "archiver/crypto/aes_crypto_transform.h"
#include "archiver/crypto/classic_cipher.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/encryption_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace vorlune {
namespace {

using testing::AddTree;
using testing::ReadFile;
using testing::TempDir;
namespace fs = std::filesystem;
using EncryptionTest = testing::EncryptionFixture;

class ClassicEncryptionTest : public EncryptionTest {};
class AesEncryptionTest : public EncryptionTest {};

// Extracts `mask` of `archive` under the password "pw" into `into`, going on past every
// failure; the native numbers of the failures, in order.
std::vector<std::int32_t> ExtractionFailures(const std::string& archive, const WideString& mask,
                                             const WideString& into, bool keepBroken) {
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(archive));
  reader.SetPassword("pw");
  reader.SetExtractCorruptedFiles(keepBroken);
  reader.OpenArchive(OpenModeReadOnly);
  reader.SetBaseDir(into);
  std::vector<std::int32_t> failures;
  reader.OnProcessFileFailure = [&](TVZBaseArchiver*, const WideString&, TVZProcessOperation,
                                    std::int32_t native, std::int32_t, const WideString&,
                                    TVZAction& action) {
    failures.push_back(native);
    action = fxaIgnore;
  };
  reader.ExtractFiles(mask, 10431, u"");
  return failures;
}

// The stream of an open archive at the start of an entry's stored data, and the entry.
const TDirItem& SeekToData(TVZArchiver& reader, const WideString& name) {
  const TVZDirArray& items = reader.DirManager()->Items;
  const TDirItem& item = items.ItemAt(items.FindName(name));
  platform::TStream& stream = *reader.ArchiveStream();
  Bytes header(LocalHeaderSize);
  stream.SetPosition(static_cast<std::int64_t>(item.LocalHeaderOffset()));
  stream.ReadBuffer(header.data(), LocalHeaderSize);
  TLocalFileHeader local = TLocalFileHeader::Decode(header);
  stream.Seek(local.NameLength + local.ExtraLength, platform::TSeekOrigin::soCurrent);
  return item;
}

// The keys against Python's zipfile decrypting the same bytes with the same password.
TEST(ClassicKeysTest, DecryptLikeThePublishedCipher) {
  Bytes data = testing::FromHex("10 11 12 13 14 15 16 17 18 19 1A 1B");
  ClassicKeys keys("secret");
  keys.DecryptRange(data.data(), data.size());
  EXPECT_EQ(testing::ToHex(data), "D8 C9 AA F0 08 0C 57 58 93 62 22 DF");
  ClassicKeys again("secret");
  again.EncryptRange(data.data(), data.size());
  EXPECT_EQ(testing::ToHex(data), "10 11 12 13 14 15 16 17 18 19 1A 1B");
}

TEST_F(ClassicEncryptionTest, EntryLayout) {
  std::string first = MakeArchive("one.zip", "pw");
  std::string second = MakeArchive("two.zip", "pw");
  EXPECT_NE(ReadFile(first), ReadFile(second)) << "the random header bytes differ";
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(first));
  reader.OpenArchive(OpenModeReadOnly);
  const TVZDirArray& items = reader.DirManager()->Items;
  const TDirItem& empty = items.ItemAt(items.FindName(u"empty"));
  EXPECT_TRUE(empty.IsEncrypted());
  EXPECT_EQ(empty.Header.Method, MethodStored);
  EXPECT_EQ(empty.Header.CompressedSize, 12u);
  EXPECT_EQ(empty.Header.Crc32, 0u);
  const TDirItem& directory = items.ItemAt(items.FindName(u"sub/"));
  EXPECT_EQ(directory.Header.Flag, FlagDirectory) << "directories carry no password";
}

// Whether `password` passes the entry's password check: a wrong one does now and then (one
// time in 256 for classic entries, in 65,536 for AES entries).
bool PassesCheck(const std::string& archive, const WideString& name, const std::string& password) {
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(archive));
  reader.OpenArchive(OpenModeReadOnly);
  const TDirItem& item = SeekToData(reader, name);
  platform::TStream& stream = *reader.ArchiveStream();
  if (const int keyBits = AesKeyBits(item.EncryptionAlgorithm)) {
    TAESCryptoTransform transform(keyBits, item.ActualMethod);
    transform.SetMode(TVZCryptoTransform::tmDecrypt);
    return transform.ReadEncryptionHeader(stream) && transform.CheckPasswordAes(password);
  }
  Bytes header(LocalHeaderSize);
  stream.SetPosition(static_cast<std::int64_t>(item.LocalHeaderOffset()));
  stream.ReadBuffer(header.data(), LocalHeaderSize);
  TLocalFileHeader local = TLocalFileHeader::Decode(header);
  stream.Seek(local.NameLength + local.ExtraLength, platform::TSeekOrigin::soCurrent);
  ClassicKeys keys(password);
  return CheckClassicHeader(stream, keys, local.Flag, local.Time, local.Crc32);
}

TEST_F(EncryptionTest, WrongPasswordAsksAgainOrSkips) {
  for (TVZCryptoAlgorithm method : {caPkzipClassic, caAES_256}) {
    // Make an archive whose check stops the wrong passwords.
    std::string archive = MakeArchive("enc.zip", "right", method);
    while (PassesCheck(archive, u"text.txt", "wrong"))
      archive = MakeArchive("enc.zip", "right", method);
    for (bool giveUp : {false, true}) {
      testing::ScopedPrompts prompts;
      prompts->passwordAnswers = {{true, "wrong"}};
      if (!giveUp)
        prompts->passwordAnswers.push_back({true, "right"});
      TVZArchiver reader;
      reader.SetFileName(platform::Utf8ToWide(archive));
      reader.OpenArchive(OpenModeReadOnly);
      reader.SetBaseDir(dir.WideFile("out"));
      reader.ExtractFiles(u"text.txt", 10431, u"");
      EXPECT_EQ(fs::exists(dir.File("out/text.txt")), !giveUp) << method;
      EXPECT_EQ(prompts->questions.at(0).text, "Password for \"text.txt\"\nEnter password: ");
      EXPECT_EQ(prompts->questions.size(), 2u) << method;
      EXPECT_EQ(reader.Password(), giveUp ? "wrong" : "right");
      if (!giveUp) {
        EXPECT_EQ(ReadFile(dir.File("out/text.txt")), ReadFile(dir.File("src/text.txt")));
      }
      fs::remove_all(dir.File("out"));
    }
  }
}

TEST_F(ClassicEncryptionTest, WithoutAPasswordTheQuestionComesBeforeAnyCheck) {
  std::string archive = MakeArchive("enc.zip", "right");
  while (!PassesCheck(archive, u"text.txt", ""))
    archive = MakeArchive("enc.zip", "right");
  testing::ScopedPrompts prompts;
  prompts->passwordAnswers = {{true, "right"}};
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(archive));
  reader.OpenArchive(OpenModeReadOnly);
  reader.SetBaseDir(dir.WideFile("out"));
  reader.ExtractFiles(u"text.txt", 10431, u"");
  EXPECT_EQ(prompts->questions.size(), 1u);
  EXPECT_EQ(ReadFile(dir.File("out/text.txt")), ReadFile(dir.File("src/text.txt")));
}

TEST_F(AesEncryptionTest, EntryLayout) {
  const struct {
    TVZCryptoAlgorithm method;
    std::uint8_t strength;
    std::uint32_t emptySize; // salt, verification value, authentication code
  } cases[] = {{caAES_128, 1, 20}, {caAES_192, 2, 24}, {caAES_256, 3, 28}};
  for (const auto& c : cases) {
    const std::string first = MakeArchive("one.zip", "pw", c.method);
    const std::string second = MakeArchive("two.zip", "pw", c.method);
    EXPECT_NE(ReadFile(first), ReadFile(second)) << "each entry gets a salt of its own";
    ExpectExtracts(first, "pw");
    ExpectExtracts(second, "pw");

    TVZArchiver reader;
    reader.SetFileName(platform::Utf8ToWide(first));
    reader.OpenArchive(OpenModeReadOnly);
    const std::string bytes = ReadFile(first);
    // AE-2 below 20 bytes, where a CRC-32 would give the contents away; AE-1 above.
    const std::string text = ReadFile(dir.File("src/text.txt"));
    const std::uint32_t textCrc =
        Crc32(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (const auto& [name, method, size, vendor, crc] :
         {std::tuple{u"empty", MethodStored, c.emptySize, 2, 0u},
          std::tuple{u"text.txt", MethodDeflate, std::uint32_t{0}, 1, textCrc}}) {
      const TDirItem& item = SeekToData(reader, name);
      EXPECT_TRUE(item.IsEncrypted());
      EXPECT_EQ(item.EncryptionAlgorithm, c.method);
      EXPECT_EQ(item.Header.Method, MethodAes);
      EXPECT_EQ(item.ActualMethod, method);
      EXPECT_EQ(item.Header.Crc32, crc);
      if (size) {
        EXPECT_EQ(item.Header.CompressedSize, size);
      }
      Bytes field = testing::FromHex("01 99 07 00 0" + std::to_string(vendor) + " 00 'AE'");
      field.insert(field.end(), {c.strength, static_cast<std::uint8_t>(method), 0});
      const std::string localHeader = bytes.substr(item.LocalHeaderOffset(), LocalHeaderSize + 100);
      EXPECT_EQ(static_cast<std::uint8_t>(localHeader[8]), MethodAes);
      EXPECT_NE(localHeader.find(std::string(field.begin(), field.end())), std::string::npos)
          << "the AES field in the local header";
    }
  }
}

// An encrypted entry that deflate does not shrink is stored too, whether one chunk tells at
// once or it is written again after its chunks: the AES field names method 0.
TEST_F(AesEncryptionTest, NoiseIsStoredUnderTheCipher) {
  for (const auto& [method, size] :
       {std::pair{caPkzipClassic, 5000}, std::pair{caAES_256, 5000},
        std::pair{caPkzipClassic, 2'500'000}, std::pair{caAES_128, 2'500'000}}) {
    dir.Write("src/sub/data.bin", testing::Noise(static_cast<std::size_t>(size)));
    const std::string archive = MakeArchive("noise.zip", "pw", method);
    ExpectExtracts(archive, "pw");
    TVZArchiver reader;
    reader.SetFileName(platform::Utf8ToWide(archive));
    reader.OpenArchive(OpenModeReadOnly);
    const TDirItem& item = SeekToData(reader, u"sub/data.bin");
    EXPECT_EQ(item.ActualMethod, MethodStored) << method;
    EXPECT_EQ(item.Header.Method, method == caPkzipClassic ? MethodStored : MethodAes);
    EXPECT_EQ(item.UncompressedSize(), static_cast<std::uint64_t>(size));
    EXPECT_LT(item.CompressedSize(), item.UncompressedSize() + 50)
        << "stored: the cipher adds its header and code alone";
    reader.CloseArchive(); // an open file cannot be removed everywhere
    std::filesystem::remove(archive);
  }
}

// Stored data, so that only the authentication code can see the change.
TEST_F(AesEncryptionTest, FlippedBitFailsAuthenticationNotThePasswordCheck) {
  const std::string archive = MakeArchive("enc.zip", "pw", caAES_256, 0);
  std::int64_t at;
  {
    TVZArchiver reader;
    reader.SetFileName(platform::Utf8ToWide(archive));
    reader.OpenArchive(OpenModeReadOnly);
    SeekToData(reader, u"text.txt");
    at = reader.ArchiveStream()->Position() + 16 + 2 + 1000;
  }
  std::string bytes = ReadFile(archive);
  bytes[static_cast<std::size_t>(at)] ^= 0x10;
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_TRUE(PassesCheck(archive, u"text.txt", "pw"));

  for (bool keepBroken : {false, true}) {
    testing::ScopedPrompts prompts;
    const std::vector<std::int32_t> failures =
        ExtractionFailures(archive, u"text.txt", dir.WideFile("out"), keepBroken);
    EXPECT_TRUE(prompts->questions.empty()) << "the password was accepted";
    EXPECT_EQ(failures, keepBroken ? std::vector<std::int32_t>{}
                                   : std::vector<std::int32_t>{neEntryDataInvalid});
    EXPECT_EQ(fs::exists(dir.File("out/text.txt")), keepBroken);
    if (keepBroken) {
      std::string expected = ReadFile(dir.File("src/text.txt"));
      expected[1000] ^= 0x10;
      EXPECT_EQ(ReadFile(dir.File("out/text.txt")), expected) << "kept as decrypted";
    }
    fs::remove_all(dir.File("out"));
  }
}

// The authentication code covers the encrypted bytes only: an AE-1 entry whose CRC-32 does not
// match what it decrypts to is reported as any entry with a wrong CRC-32.
TEST_F(AesEncryptionTest, WrongCrcOfAnAe1EntryIsADataError) {
  const std::string archive = MakeArchive("enc.zip", "pw", caAES_128);
  std::string bytes = ReadFile(archive);
  const std::string centralName = std::string("PK\x01\x02", 4);
  for (std::size_t at = 0; (at = bytes.find(centralName, at)) != std::string::npos; ++at)
    if (bytes.compare(at + CentralHeaderSize, 8, "text.txt") == 0)
      bytes[at + 16] ^= 0x01; // the CRC-32's first byte
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;

  testing::ScopedPrompts prompts;
  const std::vector<std::int32_t> failures =
      ExtractionFailures(archive, u"*.*", dir.WideFile("out"), false);
  EXPECT_EQ(failures, std::vector<std::int32_t>{neEntryDataInvalid});
  EXPECT_FALSE(fs::exists(dir.File("out/text.txt")));
  EXPECT_TRUE(fs::exists(dir.File("out/sub/data.bin"))) << "the other entries are extracted";
}

} // namespace
} // namespace vorlune
