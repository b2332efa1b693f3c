#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/entry_names.h"
#include "archiver/container/local_entry.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlune {
namespace {

using testing::ReadFile;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;

// A stored entry of `content` written at the stream's end as the update pass would.
void AppendEntry(TVZDirManager& manager, const WideString& name, const std::string& content) {
  platform::TStream& stream = *manager.ArchiveStream;
  TDirItem item;
  item.Header.VersionMadeBy = item.Header.VersionNeeded = VersionOem;
  item.Header.Crc32 =
      Crc32Of(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  item.Header.CompressedSize = item.Header.UncompressedSize =
      static_cast<std::uint32_t>(content.size());
  item.Header.Date = 0x5A8F;
  item.Header.ExternalAttributes = AttrArchive;
  item.Header.LocalHeaderOffset =
      static_cast<std::uint32_t>(stream.Seek(0, platform::TSeekOrigin::soEnd));
  item.Name = name;
  item.ExtraFields.push_back(MakeUnicodeNameField(name));
  Bytes local;
  EncodeLocalEntry(item, EncodeEntryName(name, true), local);
  local.insert(local.end(), content.begin(), content.end());
  stream.WriteBuffer(local.data(), static_cast<std::int64_t>(local.size()));
  std::int32_t index = manager.Items.Count();
  manager.Items.SetCount(index + 1);
  manager.Items.PutItem(index, item);
}

class CatalogueWriterTest : public ::testing::Test {
protected:
  TempDir dir;
  TVZArchiver archiver;
  platform::TMemoryStream stream;
};

TEST_F(CatalogueWriterTest, EndRecordsByItemCount) {
  for (int count : {65534, 65535}) {
    platform::TMemoryStream memory;
    TVZDirManager manager(&memory, archiver, true);
    manager.Items.SetCount(count);
    for (int i = 0; i < count; ++i) {
      TDirItem item;
      item.Header.ExternalAttributes = AttrDirectory;
      manager.Items.ItemAt(i) = item;
    }
    manager.WriteCatalogue();
    const bool zip64 = count == 65535;
    EXPECT_EQ(manager.HasZip64, zip64) << count;
    EXPECT_EQ(manager.EndRecord.TotalEntries, zip64 ? 0xFFFF : 65534);
    EXPECT_EQ(manager.EndRecord.EntriesOnDisk, manager.EndRecord.TotalEntries);
    EXPECT_EQ(memory.Size(), count * 46 + (zip64 ? 56 + 20 : 0) + 22);
    if (zip64) {
      EXPECT_EQ(manager.Zip64EndRecord.TotalEntries, 65535u);
      EXPECT_EQ(manager.Zip64Locator.Zip64EndRecordOffset, 65535u * 46);
      EXPECT_EQ(manager.Zip64Locator.TotalDisks, 1u);
    }
  }
}

TEST_F(CatalogueWriterTest, ArchivePassesEveryPeerAndReadsBack) {
  std::string path = dir.File("ours.zip");
  {
    platform::TFileStream file(platform::Utf8ToWide(path), platform::fmCreate);
    TVZDirManager manager(&file, archiver, true);
    AppendEntry(manager, u"a.txt", "hello");
    AppendEntry(manager, u"d\u00e9j\u00e0/caf\u00e9.txt", "accents");
    AppendEntry(manager, u"sub/\u65e5\u672c.txt", "not in any code page");
    manager.ArchiveComment = "our comment";
    manager.WriteCatalogue();
  }
  EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(path)), 0);
  EXPECT_EQ(RunCommand("7zz t -bd -bso0 " + ShellQuote(path)), 0);
  EXPECT_EQ(RunCommand("bsdtar -tf " + ShellQuote(path) + " > /dev/null"), 0);
  EXPECT_EQ(RunCommand("python3 -c " +
                       ShellQuote("import zipfile, sys\n"
                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                  "assert z.testzip() is None\n"
                                  "assert z.comment == b'our comment'\n") +
                       " " + ShellQuote(path)),
            0);

  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(path));
  reader.OpenArchive(OpenModeReadOnly);
  const TVZDirManager& m = *reader.DirManager();
  ASSERT_EQ(m.Items.Count(), 3);
  EXPECT_EQ(m.Items.ItemAt(1).Name, u"d\u00e9j\u00e0/caf\u00e9.txt");
  EXPECT_EQ(m.Items.ItemAt(2).Name, u"sub/\u65e5\u672c.txt");
  EXPECT_EQ(m.Items.ItemAt(1).Header.NameLength, 13) << "OEM bytes, one per character";
  EXPECT_EQ(m.ArchiveComment, "our comment");
}

TEST_F(CatalogueWriterTest, RewritingAnUnchangedCatalogueGivesTheSameBytes) {
  std::string path = dir.File("peer.zip");
  ASSERT_EQ(RunCommand("python3 " + testing::InteropScript("make_archive.py") + " " +
                       ShellQuote(path) + " a.txt=hello b/=  c.txt=world --comment 'kept as is'"),
            0);
  const std::string original = ReadFile(path);
  {
    TVZArchiver writer;
    writer.SetFileName(platform::Utf8ToWide(path));
    writer.OpenArchive(OpenModeUpdate);
    TVZDirManager& m = testing::PartsView(writer).Catalogue();
    m.ArchiveStream->SetSize(m.CentralDirOffset);
    m.WriteCatalogue();
  }
  EXPECT_EQ(ReadFile(path), original);
}

TEST_F(CatalogueWriterTest, DirectoryCrossingFourGibibytes) {
  // A sparse file whose central directory starts just below 4 GiB and ends above it.
  std::string path = dir.File("large.zip");
  platform::TFileStream file(platform::Utf8ToWide(path), platform::fmCreate);
  file.SetSize(0xFFFFFF00);
  TVZDirManager manager(&file, archiver, true);
  manager.Items.SetCount(10);
  for (int i = 0; i < 10; ++i) {
    TDirItem item;
    item.Name = u"entry-with-a-longish-name-" + WideString(1, u'a' + i);
    item.ExtraFields.push_back(MakeUnicodeNameField(item.Name));
    manager.Items.ItemAt(i) = item;
  }
  manager.WriteCatalogue();
  EXPECT_TRUE(manager.HasZip64);
  EXPECT_EQ(manager.EndRecord.CentralDirOffset, 0xFFFFFF00u) << "still a plain 32-bit value";
  EXPECT_EQ(manager.Zip64EndRecord.CentralDirOffset, 0xFFFFFF00u);
  EXPECT_GT(manager.Zip64Locator.Zip64EndRecordOffset, 0xFFFFFFFFu);
}

TEST_F(CatalogueWriterTest, CloseOfANewArchiveWithAStubKeepsTheStubAlone) {
  std::string stub = dir.Write("stub.bin", std::string(1000, 'S'));
  archiver.SetSFXStub(platform::Utf8ToWide(stub));
  archiver.SetFileName(dir.WideFile("sfx.zip"));
  archiver.OpenArchive(OpenModeCreate);
  EXPECT_EQ(archiver.DirManager()->StubSize, 1000);
  archiver.CloseArchive();
  EXPECT_EQ(ReadFile(dir.File("sfx.zip")), std::string(1000, 'S'));
}

TEST_F(CatalogueWriterTest, StubTooLargeForTheFirstVolume) {
  std::string stub = dir.Write("stub.bin", std::string(70000, 'S'));
  archiver.SetSFXStub(platform::Utf8ToWide(stub));
  archiver.SetSpanningMode(smSplitting);
  archiver.SpanningOptions().VolumeSize = vsCustom;
  archiver.SpanningOptions().SetCustomVolumeSize(65536);
  archiver.SetFileName(dir.WideFile("split.zip"));
  try {
    archiver.OpenArchive(OpenModeCreate);
    FAIL();
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neStubTooLarge);
  }
  EXPECT_FALSE(archiver.Active());
}

} // namespace
} // namespace vorlune
