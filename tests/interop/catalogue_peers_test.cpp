// The catalogue writer's archives checked by every peer, and another tool's catalogue written
// back byte for byte.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/entry_names.h"
#include "archiver/container/local_entry.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "platform/memory_stream.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlune {
namespace {

using testing::InteropScript;
using testing::ReadFile;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;

// A stored entry of `content` written at the stream's end as the update pass would, with the
// code-page names of older readers.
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
  const TEncodedName encoded = EncodeEntryName(name, true, true);
  if (encoded.Utf8)
    item.Header.Flag |= FlagUtf8;
  Bytes local;
  EncodeLocalEntry(item, encoded.Bytes, local);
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

} // namespace
} // namespace vorlune
