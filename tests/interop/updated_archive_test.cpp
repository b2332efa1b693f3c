// Another tool's archive updated by the component: what the other tool wrote stays.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace vorlune {
namespace {

using testing::AddTree;
using testing::ArchiveNames;
using testing::CatalogueNames;
using testing::FromHex;
using testing::InteropScript;
using testing::ReadFile;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;
namespace fs = std::filesystem;

class BatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Write("src/a.txt", "a");
    dir.Write("src/b.txt", "b");
    archiver.SetName("Archiver");
    archiver.SetFileName(dir.WideFile("out.zip"));
    archiver.SetBaseDir(dir.WideFile("src"));
    archiver.OnOverallProgress = [this](TVZBaseArchiver*, double, TVZProcessOperation,
                                        TVZProgressPhase phase,
                                        bool&) { passes += phase == ppStart; };
  }

  void Add(const char* name) { archiver.AddFiles(dir.WideFile(name), 10431, u""); }

  int Error(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const EVZException& e) {
      return e.NativeError();
    }
    return -1;
  }

  TempDir dir;
  TVZArchiver archiver;
  int passes = 0;
};

TEST_F(BatchTest, UpdatingAnotherToolsArchiveKeepsItsComment) {
  ASSERT_EQ(testing::RunCommand("python3 " + testing::InteropScript("make_archive.py") + " " +
                                testing::ShellQuote(dir.File("out.zip")) +
                                " first.txt=one --comment 'made elsewhere'"),
            0);
  archiver.OpenArchive();
  Add("src/b.txt");
  archiver.CloseArchive();
  TVZArchiver reader;
  reader.SetFileName(dir.WideFile("out.zip"));
  reader.OpenArchive(OpenModeReadOnly);
  EXPECT_EQ(reader.DirManager()->ArchiveComment, "made elsewhere");
  EXPECT_EQ(CatalogueNames(reader), (std::vector<std::string>{"first.txt", "b.txt"}));
  EXPECT_EQ(testing::RunCommand("unzip -tqq " + testing::ShellQuote(dir.File("out.zip"))), 0);
}

} // namespace
} // namespace vorlune
