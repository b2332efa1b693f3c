// A backup that copied unchanged entries from the one before, as the peers read it: the same
// archive as a full run, entry by entry.
#include "archiver/archiver.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vorlune {
namespace {

using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;
namespace fs = std::filesystem;

// Backs `tree` up into `archive`, copying from `reuseFrom` when it is not empty; returns how
// many entries were copied.
std::int32_t Backup(const TempDir& dir, const std::string& archive, const std::string& reuseFrom) {
  TVZArchiver archiver;
  archiver.SetFileName(dir.WideFile(archive));
  archiver.SetZip64Mode(zmAuto);
  if (!reuseFrom.empty())
    archiver.Options().ReuseFrom = dir.WideFile(reuseFrom);
  archiver.OpenArchive(OpenModeCreate);
  archiver.SetBaseDir(dir.WideFile("tree"));
  archiver.AddFiles(dir.WideFile("tree/*.*"), 10431, u"");
  const std::int32_t reused = archiver.ReusedEntries();
  archiver.CloseArchive();
  return reused;
}

// Python's view of every entry: name, time, attributes with the mode, size and data.
std::string PythonEntries(const std::string& archive) {
  std::string out;
  EXPECT_EQ(RunCommand("python3 -c 'import zipfile, sys, hashlib\n"
                       "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                       "  for i in z.infolist():\n"
                       "    print(i.filename, i.date_time, i.external_attr, i.file_size,\n"
                       "          hashlib.sha256(z.read(i)).hexdigest())' " +
                           ShellQuote(archive),
                       &out),
            0);
  return out;
}

TEST(ReusedEntriesTest, ArchiveWithCopiedEntriesIsAFullRunsArchiveForEveryPeer) {
  const TempDir dir;
  for (int i = 0; i < 20; ++i)
    dir.Write("tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt",
              std::string(1000 + i * 300, static_cast<char>('a' + i)) + "tail");
  dir.Write("tree/empty.txt", "");
  fs::permissions(dir.File("tree/d1/f4.txt"), fs::perms::owner_all);
  ASSERT_EQ(Backup(dir, "first.zip", ""), 0);
  dir.Write("tree/d0/f3.txt", "changed");
  dir.Write("tree/d2/new.txt", "new");
  ASSERT_EQ(Backup(dir, "reused.zip", "first.zip"), 20);
  ASSERT_EQ(Backup(dir, "full.zip", ""), 0);

  const std::string reused = dir.File("reused.zip");
  EXPECT_EQ(PythonEntries(reused), PythonEntries(dir.File("full.zip")));
  for (const std::string& peer :
       {"unzip -tqq " + ShellQuote(reused), "7zz t -bd -bso0 -bse0 " + ShellQuote(reused)}) {
    std::string output;
    EXPECT_EQ(RunCommand(peer + " 2>&1", &output), 0) << peer << "\n" << output;
  }
}

} // namespace
} // namespace vorlune
