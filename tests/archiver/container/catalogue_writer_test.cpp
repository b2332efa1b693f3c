#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/entry_names.h"
#include "archiver/container/local_entry.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlune {
namespace {

using testing::ReadFile;
using testing::TempDir;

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
