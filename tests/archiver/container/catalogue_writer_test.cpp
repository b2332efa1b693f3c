#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/entry_names.h"
#include "archiver/container/local_entry.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/temp_dir.h"

#include <fstream>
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

// A Zip64 end record may carry extensible data behind its fixed fields; its size says so.
TEST_F(CatalogueWriterTest, Zip64EndRecordWithExtensibleDataIsRead) {
  dir.Write("src/a.txt", "alpha");
  dir.Write("src/b.txt", "bravo");
  const std::string path = dir.File("z.zip");
  {
    TVZArchiver archiver;
    archiver.SetFileName(platform::Utf8ToWide(path));
    archiver.OpenArchive(OpenModeCreate);
    testing::AddTree(archiver, dir.File("src"));
  }
  std::string bytes = ReadFile(path);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const TEndRecord end = TEndRecord::Decode({raw + bytes.size() - EndRecordSize, EndRecordSize});
  bytes.resize(bytes.size() - EndRecordSize);

  TZip64EndRecord zip64;
  zip64.RecordSize = 44 + 8;
  zip64.EntriesOnDisk = zip64.TotalEntries = end.TotalEntries;
  zip64.CentralDirSize = end.CentralDirSize;
  zip64.CentralDirOffset = end.CentralDirOffset;
  TZip64Locator locator;
  locator.Zip64EndRecordOffset = bytes.size();
  locator.TotalDisks = 1;
  TEndRecord marked = end;
  marked.EntriesOnDisk = marked.TotalEntries = Marker16;
  marked.CentralDirSize = marked.CentralDirOffset = Marker32;
  Bytes tail;
  zip64.EncodeTo(tail);
  tail.insert(tail.end(), 8, 0xEE); // the extensible data
  locator.EncodeTo(tail);
  marked.EncodeTo(tail);
  bytes.append(tail.begin(), tail.end());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(path));
  reader.OpenArchive(OpenModeReadOnly);
  EXPECT_FALSE(reader.CatalogueRebuilt());
  EXPECT_EQ(testing::CatalogueNames(reader).size(), 2u);
  EXPECT_TRUE(testing::SelfTestProblems(path).empty());
}

} // namespace
} // namespace vorlune
