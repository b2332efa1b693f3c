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

// 300 files at every second level down to 600 directories deep, listed deep and shallow by
// turns, as an archive may list them: each comes back where its name says. A name longer than
// a path may be is refused, as a path that long could not be reached again.
TEST_F(ExtractionTest, ADeepTreeComesBackWhole) {
  ASSERT_EQ(
      RunCommand("python3 -c " +
                 ShellQuote("import zipfile, sys\n"
                            "levels = list(range(2, 601, 2))\n"
                            "order = [x for pair in zip(levels, reversed(levels)) "
                            "for x in pair][:len(levels)]\n"
                            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                            "    for k in order:\n"
                            "        z.writestr('d/' * k + 'f%d.txt' % k, 'level %d' % k)\n"
                            "    z.writestr(('e' * 200 + '/') * 25 + 'too-deep.txt', 'x')\n") +
                 " " + ShellQuote(dir.File("deep.zip"))),
      0);
  Open(dir.File("deep.zip"));
  CollectFailures();
  Extract();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].substr(0, failures[0].find(' ')), std::to_string(neCannotCreateDirectory));
  EXPECT_TRUE(failures[0].ends_with("/too-deep.txt"));
  std::vector<std::string> want;
  std::string directory;
  for (int level = 1; level <= 600; ++level) {
    directory += "d/";
    want.push_back(directory);
    if (level % 2 == 0)
      want.push_back(directory + "f" + std::to_string(level) + ".txt");
  }
  std::vector<std::string> got;
  // Lexically: resolving each path again would cost a walk per level.
  for (auto entry = fs::recursive_directory_iterator(dir.File("out"));
       entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->path().filename().string().starts_with("eee")) {
      entry.disable_recursion_pending();
      continue;
    }
    got.push_back(entry->path().lexically_relative(dir.File("out")).generic_string() +
                  (entry->is_directory() ? "/" : ""));
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_TRUE(got == want);
  for (int level : {2, 300, 600}) {
    std::string path;
    for (int i = 0; i < level; ++i)
      path += "d/";
    EXPECT_EQ(testing::ReadFile(dir.File("out/" + path + "f" + std::to_string(level) + ".txt")),
              "level " + std::to_string(level));
  }
}

} // namespace
} // namespace vorlune
