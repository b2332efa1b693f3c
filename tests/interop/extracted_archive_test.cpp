// Other tools' archives that extraction must refuse in part: Deflate64 entries from 7-Zip,
// names from Python's zipfile that would leave the destination.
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
#include <sys/stat.h>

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

constexpr std::int32_t AllAttributes = 10431;

std::vector<std::string> TreeOf(const std::string& root) {
  std::vector<std::string> paths;
  if (!fs::exists(root))
    return paths;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  std::sort(paths.begin(), paths.end());
  return paths;
}

class ExtractionTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Write("src/a.txt", "alpha");
    dir.Write("src/sub/b.txt", std::string(5000, 'b'));
    fs::last_write_time(dir.File("src/a.txt"),
                        fs::last_write_time(dir.File("src/a.txt")) - std::chrono::hours(72));
    fs::permissions(dir.File("src/sub/b.txt"), fs::perms::owner_read | fs::perms::group_read);
    TVZArchiver writer;
    writer.SetFileName(dir.WideFile("a.zip"));
    writer.OpenArchive(OpenModeCreate);
    AddTree(writer, dir.File("src"));
    writer.CloseArchive();
    Open(dir.File("a.zip"));
  }

  void Open(const std::string& archive) {
    reader.CloseArchive();
    reader.SetFileName(platform::Utf8ToWide(archive));
    reader.OpenArchive(OpenModeReadOnly);
    reader.SetBaseDir(dir.WideFile("out"));
  }

  void Extract(const char* mask = "*.*") {
    reader.ExtractFiles(platform::Utf8ToWide(mask), AllAttributes, u"");
  }

  // Failures reported by the run, as "NativeError name".
  std::vector<std::string> CollectFailures() {
    failures.clear();
    reader.OnProcessFileFailure = [this](TVZBaseArchiver*, const WideString& name,
                                         TVZProcessOperation, std::int32_t native, std::int32_t,
                                         const WideString&, TVZAction& action) {
      failures.push_back(std::to_string(native) + " " + platform::WideToUtf8(name));
      action = fxaIgnore;
    };
    return failures;
  }

  TempDir dir;
  TVZArchiver reader;
  std::vector<std::string> failures;
};

TEST_F(ExtractionTest, Deflate64IsRefused) {
  dir.Write("d64/big.txt", std::string(100000, 'x') + "tail");
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.File("d64")) +
                       " && 7zz a -tzip -mm=Deflate64 -bd -bso0 ../d64.zip big.txt"),
            0);
  Open(dir.File("d64.zip"));
  CollectFailures();
  Extract();
  EXPECT_EQ(failures, (std::vector<std::string>{std::to_string(neDeflate64) + " big.txt"}));
  EXPECT_FALSE(fs::exists(dir.File("out/big.txt")));
}

TEST_F(ExtractionTest, NamesThatWouldLeaveTheDestinationAreRefused) {
  ASSERT_EQ(RunCommand("python3 -c " +
                       ShellQuote("import zipfile, sys\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                  "    for name in sys.argv[2:]:\n"
                                  "        z.writestr(zipfile.ZipInfo(name), 'x')\n") +
                       " " + ShellQuote(dir.File("evil.zip")) + " ../up.txt " +
                       ShellQuote(dir.File("abs.txt")) + " a/../../up2.txt a/../fine.txt ok.txt"),
            0);
  Open(dir.File("evil.zip"));
  const std::string Refused = std::to_string(neCannotCreateFile) + " ";
  CollectFailures();
  Extract();
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(failures,
            (std::vector<std::string>{Refused + "../up.txt", Refused + dir.File("abs.txt"),
                                      Refused + "a/../../up2.txt"}));
  EXPECT_EQ(TreeOf(dir.File("out")), (std::vector<std::string>{"a/", "fine.txt", "ok.txt"}));
  EXPECT_FALSE(fs::exists(dir.File("up.txt")));
  EXPECT_FALSE(fs::exists(dir.File("abs.txt")));
  EXPECT_FALSE(fs::exists(dir.File("up2.txt")));
}

} // namespace
} // namespace vorlune
