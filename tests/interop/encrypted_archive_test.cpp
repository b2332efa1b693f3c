// Classic encryption across tools: peers decrypt our entries, we decrypt theirs, also the
// streamed ones that Info-ZIP checks by the time.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/crypto/classic_cipher.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/encryption_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlune {
namespace {

using testing::RunCommand;
using testing::ShellQuote;
using EncryptionTest = testing::EncryptionFixture;

class ClassicEncryptionTest : public EncryptionTest {};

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

// Info-ZIP writing to a pipe marks its entries with a data descriptor (flag bit 3): their
// check byte is the high byte of the time, not of the CRC-32.
TEST_F(ClassicEncryptionTest, WeReadStreamedEntriesCheckedByTheTime) {
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.File("src")) + " && zip -q -r -P s3cret - . > " +
                       ShellQuote(dir.File("stream.zip"))),
            0);
  TVZArchiver reader;
  reader.SetFileName(dir.WideFile("stream.zip"));
  reader.OpenArchive(OpenModeReadOnly);
  const TVZDirArray& items = reader.DirManager()->Items;
  EXPECT_TRUE(items.ItemAt(items.FindName(u"text.txt")).Header.Flag & FlagDataDescriptor);
  reader.CloseArchive();
  ExpectExtracts(dir.File("stream.zip"), "s3cret");
}

} // namespace
} // namespace vorlune
