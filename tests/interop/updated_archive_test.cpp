// Another tool's archive updated by the component: what the other tool wrote stays.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vorlune {
namespace {

using testing::CatalogueNames;
using testing::InteropScript;
using testing::RunCommand;
using testing::ShellQuote;

TEST(UpdatedArchiveTest, AnotherToolsArchiveKeepsItsComment) {
  const testing::TempDir dir;
  dir.Write("src/b.txt", "b");
  ASSERT_EQ(RunCommand("python3 " + InteropScript("make_archive.py") + " " +
                       ShellQuote(dir.File("out.zip")) +
                       " first.txt=one --comment 'made elsewhere'"),
            0);
  TVZArchiver archiver;
  archiver.SetFileName(dir.WideFile("out.zip"));
  archiver.SetBaseDir(dir.WideFile("src"));
  archiver.OpenArchive();
  archiver.AddFiles(dir.WideFile("src/b.txt"), 10431, u"");
  archiver.CloseArchive();
  TVZArchiver reader;
  reader.SetFileName(dir.WideFile("out.zip"));
  reader.OpenArchive(OpenModeReadOnly);
  EXPECT_EQ(reader.DirManager()->ArchiveComment, "made elsewhere");
  EXPECT_EQ(CatalogueNames(reader), (std::vector<std::string>{"first.txt", "b.txt"}));
  EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(dir.File("out.zip"))), 0);
}

// The bytes from the first local header to the central directory that no entry accounts for.
std::int64_t UnaccountedBytes(const std::string& archive) {
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(archive));
  reader.OpenArchive(OpenModeReadOnly);
  const TVZDirManager& catalogue = *reader.DirManager();
  const std::string bytes = testing::ReadFile(archive);
  std::int64_t accounted = 0;
  for (std::int32_t i = 0; i < catalogue.Items.Count(); ++i) {
    const TDirItem& item = catalogue.Items.ItemAt(i);
    const auto* local =
        reinterpret_cast<const std::uint8_t*>(bytes.data()) + item.LocalHeaderOffset();
    accounted += 30 + LoadLE16(local + 26) + LoadLE16(local + 28) +
                 static_cast<std::int64_t>(item.CompressedSize());
  }
  return catalogue.CentralDirOffset - accounted;
}

// A file that shrinks while it is read fails after part of it was written: those bytes go
// again, whether the file is skipped or tried anew.
TEST(UpdatedArchiveTest, AFileThatShrinksWhileReadLeavesNoOrphanBytes) {
  for (TVZAction answer : {fxaIgnore, fxaRetry}) {
    SCOPED_TRACE(answer);
    const testing::TempDir dir;
    const std::string whole(3 << 20, 'x');
    dir.Write("src/a.txt", "alpha");
    dir.Write("src/shrinks.bin", whole);
    TVZArchiver archiver;
    archiver.SetFileName(dir.WideFile("out.zip"));
    archiver.SetCompressionMode(0);
    archiver.OpenArchive(OpenModeCreate);
    bool shrunk = false;
    archiver.OnFileProgress = [&](TVZBaseArchiver*, const WideString& name, double progress,
                                  TVZProcessOperation, TVZProgressPhase phase, bool&) {
      if (phase == ppProcess && progress > 0 && name.ends_with(u"shrinks.bin") && !shrunk) {
        std::filesystem::resize_file(dir.File("src/shrinks.bin"), 1000);
        shrunk = true;
      }
    };
    archiver.OnProcessFileFailure = [&](TVZBaseArchiver*, const WideString&, TVZProcessOperation,
                                        std::int32_t native, std::int32_t, const WideString&,
                                        TVZAction& action) {
      EXPECT_EQ(native, neCompressedSizeMismatch);
      if (answer == fxaRetry)
        dir.Write("src/shrinks.bin", whole);
      action = answer;
    };
    testing::AddTree(archiver, dir.File("src"));
    archiver.CloseArchive();
    ASSERT_TRUE(shrunk);

    EXPECT_EQ(UnaccountedBytes(dir.File("out.zip")), 0);
    EXPECT_EQ(testing::ArchiveNames(dir.File("out.zip")).size(), answer == fxaRetry ? 2u : 1u);
    EXPECT_EQ(RunCommand("7zz t -bd -bso0 -bse0 " + ShellQuote(dir.File("out.zip"))), 0)
        << "7-Zip tests it without a warning";
    EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(dir.File("out.zip"))), 0);
  }
}

} // namespace
} // namespace vorlune
