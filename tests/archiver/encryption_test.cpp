#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/crypto/classic_cipher.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vorlune {
namespace {

using testing::AddTree;
using testing::ReadFile;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;
namespace fs = std::filesystem;

class ClassicEncryptionTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Write("src/text.txt", std::string(3000, 't') + "end");
    dir.Write("src/empty", "");
    dir.Write("src/sub/data.bin", std::string(100000, '\x5A'));
  }

  std::string MakeArchive(const std::string& name, const std::string& password) {
    TVZArchiver writer;
    writer.SetFileName(dir.WideFile(name));
    writer.SetCompressionMode(6);
    writer.SetPassword(password);
    writer.OpenArchive(OpenModeCreate);
    AddTree(writer, dir.File("src"));
    writer.CloseArchive();
    return dir.File(name);
  }

  void ExpectExtracts(const std::string& archive, const std::string& password) {
    TVZArchiver reader;
    reader.SetFileName(platform::Utf8ToWide(archive));
    reader.SetPassword(password);
    reader.OpenArchive(OpenModeReadOnly);
    reader.SetBaseDir(dir.WideFile("out"));
    reader.ExtractFiles(u"*.*", 10431, u"");
    EXPECT_EQ(ReadFile(dir.File("out/text.txt")), ReadFile(dir.File("src/text.txt")));
    EXPECT_EQ(ReadFile(dir.File("out/sub/data.bin")), ReadFile(dir.File("src/sub/data.bin")));
    EXPECT_TRUE(fs::exists(dir.File("out/empty")));
    fs::remove_all(dir.File("out"));
  }

  TempDir dir;
};

TEST_F(ClassicEncryptionTest, PeersDecryptOurEntries) {
  std::string archive = MakeArchive("enc.zip", "s3cret");
  EXPECT_EQ(RunCommand("unzip -P s3cret -tqq " + ShellQuote(archive)), 0);
  EXPECT_NE(RunCommand("unzip -P wrong -tqq " + ShellQuote(archive) + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(RunCommand("7zz t -ps3cret -bd -bso0 " + ShellQuote(archive)), 0);
  EXPECT_EQ(RunCommand("python3 -c " +
                       ShellQuote("import zipfile, sys\n"
                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                  "z.setpassword(b's3cret')\n"
                                  "assert z.testzip() is None\n") +
                       " " + ShellQuote(archive)),
            0);
  ExpectExtracts(archive, "s3cret");
}

TEST_F(ClassicEncryptionTest, WeReadThePeersEntries) {
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.File("src")) + " && zip -q -r -P s3cret ../iz.zip ."),
            0);
  ExpectExtracts(dir.File("iz.zip"), "s3cret");
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.File("src")) +
                       " && 7zz a -tzip -mem=ZipCrypto -ps3cret -bd -bso0 ../7z.zip ."),
            0);
  ExpectExtracts(dir.File("7z.zip"), "s3cret");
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

// Whether `password` passes the check byte of the entry's header (a wrong one does, one
// time in 256).
bool PassesCheck(const std::string& archive, const WideString& name, const std::string& password) {
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(archive));
  reader.OpenArchive(OpenModeReadOnly);
  const TVZDirArray& items = reader.DirManager()->Items;
  const TDirItem& item = items.ItemAt(items.FindName(name));
  platform::TStream& stream = *reader.ArchiveStream();
  Bytes header(LocalHeaderSize);
  stream.SetPosition(static_cast<std::int64_t>(item.LocalHeaderOffset()));
  stream.ReadBuffer(header.data(), LocalHeaderSize);
  TLocalFileHeader local = TLocalFileHeader::Decode(header);
  stream.Seek(local.NameLength + local.ExtraLength, platform::TSeekOrigin::soCurrent);
  ClassicKeys keys(password);
  return CheckClassicHeader(stream, keys, local.Flag, local.Time, local.Crc32);
}

TEST_F(ClassicEncryptionTest, WrongPasswordAsksAgainOrSkips) {
  // The check byte lets a wrong password through now and then: make one that it stops.
  std::string archive = MakeArchive("enc.zip", "right");
  while (PassesCheck(archive, u"text.txt", "") || PassesCheck(archive, u"text.txt", "wrong"))
    archive = MakeArchive("enc.zip", "right");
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
    EXPECT_EQ(fs::exists(dir.File("out/text.txt")), !giveUp);
    EXPECT_EQ(prompts->questions.at(0).text, "Password for \"text.txt\"\nEnter password: ");
    EXPECT_EQ(reader.Password(), giveUp ? "wrong" : "right");
    fs::remove_all(dir.File("out"));
  }
}

} // namespace
} // namespace vorlune
