// Other tools' archives that extraction must refuse in part: Deflate64 entries from 7-Zip,
// names from Python's zipfile that would leave the destination.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/extraction_fixture.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vorlune {
namespace {

using testing::RunCommand;
using testing::ShellQuote;
namespace fs = std::filesystem;
using testing::TreeOf;
using ExtractionTest = testing::ExtractionFixture;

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
  EXPECT_EQ(TreeOf(dir.File("out")), (std::vector<std::string>{"fine.txt", "ok.txt"}))
      << "a name is folded before it is used: a/../fine.txt makes no a/";
  EXPECT_FALSE(fs::exists(dir.File("up.txt")));
  EXPECT_FALSE(fs::exists(dir.File("abs.txt")));
  EXPECT_FALSE(fs::exists(dir.File("up2.txt")));
}

} // namespace
} // namespace vorlune
