// Another tool's archive updated by the component: what the other tool wrote stays.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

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

} // namespace
} // namespace vorlune
