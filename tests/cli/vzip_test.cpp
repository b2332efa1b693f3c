// The vzip binary run as a user runs it: in temporary directories, with standard input that
// is not a terminal.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/peers.h"
#include "tests/support/planted_journal.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int status;
  std::string out;
  std::string err;
};

// Every file below `root`, by its path relative to `root`, with its content.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path().string());
  return files;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = generator();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k)
      bytes[i + k] = static_cast<char>(word >> (8 * k));
  }
  return bytes;
}

// The catalogue of an archive as the library reads it.
struct TCatalogueEntry {
  std::string name;
  std::uint16_t method;
  bool zip64;
  std::optional<TVZCryptoAlgorithm> encryption; // none when not encrypted
  bool unicodeField;                            // the 0x554E name field is there
};
std::vector<TCatalogueEntry> CatalogueOf(const std::string& archive) {
  TVZArchiver archiver;
  archiver.SetFileName(platform::Utf8ToWide(archive));
  archiver.OpenArchive(OpenModeReadOnly);
  std::vector<TCatalogueEntry> entries;
  const TVZDirArray& items = archiver.DirManager()->Items;
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const TDirItem& item = items.ItemAt(i);
    entries.push_back({platform::WideToUtf8(item.Name), item.ActualMethod,
                       item.Header.VersionNeeded >= 45,
                       item.IsEncrypted() ? std::optional(item.EncryptionAlgorithm) : std::nullopt,
                       std::any_of(item.ExtraFields.begin(), item.ExtraFields.end(),
                                   [](const TExtraField& field) {
                                     return field.HeaderId == UnicodeNameExtraId;
                                   })});
  }
  return entries;
}

class VzipTest : public ::testing::Test {
protected:
  // Runs vzip with `args` (already quoted for the shell) in the work directory, with
  // standard input from `input`, under `environment` (by default without a password).
  TRun Vzip(const std::string& args, const std::string& input = "/dev/null",
            const std::string& environment = "env -u VZIP_PASSWORD") {
    const std::string errFile = logs_.File("stderr");
    TRun run;
    run.status = RunCommand("cd " + ShellQuote(work_.Path()) + " && " + environment + " " +
                                ShellQuote(VZIP_PATH) + " " + args + " <" + ShellQuote(input) +
                                " 2>" + ShellQuote(errFile),
                            &run.out);
    run.err = ReadFile(errFile);
    return run;
  }

  // Runs vzip on a terminal of its own that types `answers`, each after the next password
  // prompt; `out` holds all that the terminal showed.
  TRun OnTerminal(const std::vector<std::string>& answers, const std::string& args) {
    std::string command = "cd " + ShellQuote(work_.Path()) + " && env -u VZIP_PASSWORD python3 " +
                          ShellQuote(ON_TERMINAL_SCRIPT);
    for (const std::string& answer : answers)
      command += " " + ShellQuote(answer);
    TRun run;
    run.status = RunCommand(command + " -- " + ShellQuote(VZIP_PATH) + " " + args, &run.out);
    return run;
  }

  // A tree with text, incompressible, empty and non-ASCII files in nested directories; the
  // names are unique without their directories.
  void MakeTree() {
    fs::create_directories(work_.File("tree/sub/deeper"));
    std::string text;
    for (int i = 0; i < 2000; ++i)
      text += "line " + std::to_string(i) + " of a compressible text file\n";
    work_.Write("tree/a.txt", text);
    work_.Write("tree/empty.txt", "");
    // Contents that deflate shrinks, so that the method follows the options alone.
    work_.Write("tree/\xC3\xBC name.txt", std::string(40, 'u') + "non-ASCII name\n");
    work_.Write("tree/sub/b.jpg", RandomBytes(70000, 1).substr(0, 100) + std::string(70000, 'j'));
    work_.Write("tree/sub/deeper/c.bin", std::string(100000, '\0'));
  }

  TempDir work_;
  TempDir logs_;
};

TEST_F(VzipTest, WrongUsageExitsWith3AndOneLine) {
  const char* cases[] = {"",
                         "z a.zip",
                         "a a.zip",
                         "a -mx 10 a.zip tree",
                         "a --store-path nowhere a.zip tree",
                         "x --frobnicate a.zip",
                         "l a.zip extra",
                         "t -o",
                         "a -p --password-file pw.txt a.zip tree",
                         "a -em aes512 a.zip tree",
                         "x -em aes128 a.zip",
                         "l -p a.zip",
                         "a -p a.zip tree",          // no terminal to ask on
                         "a -em aes128 a.zip tree"}; // no password
  for (const char* args : cases) {
    const TRun run = Vzip(args);
    EXPECT_EQ(run.status, 3) << args;
    EXPECT_TRUE(run.err.starts_with("vzip: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "") << args;
  }
}

TEST_F(VzipTest, HelpAndVersionGoToStandardOutput) {
  EXPECT_EQ(Vzip("--help").status, 0);
  const TRun help = Vzip("a --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--zip64"), std::string::npos);
  EXPECT_TRUE(Vzip("--version").out.starts_with("vzip "));
}

TEST_F(VzipTest, AddThenExtractRoundTripsTheTree) {
  MakeTree();
  const struct {
    const char* options;
    std::uint16_t textMethod; // method of the .txt entries
    std::uint16_t jpgMethod;
    bool zip64;
  } cases[] = {
      {"-mx 0", MethodStored, MethodStored, false},
      {"-mx 1", MethodDeflate, MethodDeflate, false},
      {"", MethodDeflate, MethodDeflate, false},
      {"-mx 9", MethodDeflate, MethodDeflate, false},
      {"-n '*.jpg' -n '*.bin'", MethodDeflate, MethodStored, false},
      {"--zip64 always", MethodDeflate, MethodDeflate, true},
      {"-mx 0 --zip64 always", MethodStored, MethodStored, true},
      {"--store-path relative -mx 9 --zip64 always -n '*.jpg' -n '*.bin'", MethodDeflate,
       MethodStored, true},
  };
  const auto tree = FilesBelow(work_.File("tree"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove(work_.File("out.zip"));
    fs::remove_all(work_.File("out"));
    ASSERT_EQ(Vzip(std::string("a -q ") + c.options + " out.zip tree").status, 0);
    const TRun extracted = Vzip("x -q -o out out.zip");
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(FilesBelow(work_.File("out/tree")), tree);
    for (const TCatalogueEntry& entry : CatalogueOf(work_.File("out.zip"))) {
      if (entry.name.ends_with(".txt") && entry.name != "tree/empty.txt") {
        EXPECT_EQ(entry.method, c.textMethod) << entry.name;
      } else if (entry.name.ends_with(".jpg") || entry.name.ends_with(".bin")) {
        EXPECT_EQ(entry.method, c.jpgMethod) << entry.name;
      }
      EXPECT_EQ(entry.zip64, c.zip64) << entry.name;
      // An ASCII name's field would only repeat it.
      const bool ascii = std::all_of(entry.name.begin(), entry.name.end(),
                                     [](char b) { return static_cast<unsigned char>(b) < 0x80; });
      EXPECT_EQ(entry.unicodeField, !ascii) << entry.name;
    }
  }
}

// A backup made from the one before copies the unchanged files' entries and holds the same tree.
TEST_F(VzipTest, ReuseCopiesUnchangedEntriesAndTheTreeComesBackWhole) {
  MakeTree();
  ASSERT_EQ(Vzip("a -q old.zip tree").status, 0);
  work_.Write("tree/sub/new.txt", "added after the first backup");
  const TRun added = Vzip("a --reuse old.zip new.zip tree");
  ASSERT_EQ(added.status, 0) << added.err;
  // Every file but the new one; directories are written anew.
  EXPECT_EQ(added.out, "copied 5 unchanged entries from old.zip\n");
  const TRun extracted = Vzip("x -q -o out new.zip");
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(FilesBelow(work_.File("out/tree")), FilesBelow(work_.File("tree")));
  EXPECT_EQ(Vzip("t -q new.zip").status, 0);

  const TRun missing = Vzip("a --reuse gone.zip other.zip tree");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "vzip: gone.zip: no such archive to reuse\n");
  EXPECT_FALSE(fs::exists(work_.File("other.zip")));
}

TEST_F(VzipTest, SplitArchiveIsListedTestedAndExtractedFromItsLastPart) {
  MakeTree();
  const auto tree = FilesBelow(work_.File("tree"));
  const struct {
    const char* options;
    std::vector<std::string> parts; // before out.zip
    std::uintmax_t firstSize;
  } cases[] = {
      {"-v 64k", {"out.z01", "out.z02", "out.z03"}, 65536},
      {"-v 100k --first-volume 64k --advanced-naming", {"out_001.zip", "out_002.zip"}, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(work_.File("set"));
    fs::remove_all(work_.File("out"));
    fs::create_directories(work_.File("set"));
    const TRun added = Vzip(std::string("a -q -mx 0 ") + c.options + " set/out.zip tree");
    ASSERT_EQ(added.status, 0) << added.err;
    std::vector<std::string> parts = c.parts;
    parts.push_back("out.zip");
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(work_.File("set")))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(found, parts);
    EXPECT_EQ(fs::file_size(work_.File("set/" + c.parts.front())), c.firstSize);

    const TRun listed = Vzip("l set/out.zip");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("tree/sub/deeper/c.bin"), std::string::npos) << listed.out;
    const TRun tested = Vzip("t -q set/out.zip");
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_NE(tested.out.find(" 0 failed"), std::string::npos) << tested.out;
    const TRun extracted = Vzip("x -q -o out set/out.zip");
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(FilesBelow(work_.File("out/tree")), tree);
  }
  // A split archive is made whole in one go: not from an existing archive, not added to.
  const TRun again = Vzip("a -q -v 64k set/out.zip tree");
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
  const TRun more = Vzip("a -q set/out.zip tree");
  EXPECT_EQ(more.status, 2);
  EXPECT_NE(more.err.find("split archive"), std::string::npos) << more.err;
}

TEST_F(VzipTest, ASplitArchiveWhoseDirectorySpansSeveralPartsOpens) {
  for (int i = 0; i < 1500; ++i)
    work_.Write("many/an entry with a name long enough to fill parts " + std::to_string(i) + ".txt",
                "x");
  ASSERT_EQ(Vzip("a -q -mx 0 -v 64k many.zip many").status, 0);
  ASSERT_TRUE(fs::exists(work_.File("many.z04"))) << "the directory alone spans parts";
  const TRun run = Vzip("t -q many.zip");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("1500 OK"), std::string::npos) << run.out;
}

TEST_F(VzipTest, StorePathModesDecideTheStoredNames) {
  MakeTree();
  const auto tree = FilesBelow(work_.File("tree"));

  ASSERT_EQ(Vzip("a -q --store-path none flat.zip tree").status, 0);
  ASSERT_EQ(Vzip("x -q -o flat flat.zip").status, 0);
  std::map<std::string, std::string> flattened;
  for (const auto& [path, content] : tree)
    flattened[fs::path(path).filename().string()] = content;
  EXPECT_EQ(FilesBelow(work_.File("flat")), flattened);

  // Full paths lose the leading '/' and extract below the destination.
  ASSERT_EQ(Vzip("a -q --store-path full full.zip tree").status, 0);
  ASSERT_EQ(Vzip("x -q -o full full.zip").status, 0);
  EXPECT_EQ(FilesBelow(work_.File("full") + work_.File("tree")), tree);

  // With the root they stay absolute, and extraction refuses names that leave the destination.
  ASSERT_EQ(Vzip("a -q -b tree --store-path drive drive.zip a.txt").status, 0);
  EXPECT_EQ(CatalogueOf(work_.File("drive.zip")).at(0).name, work_.File("tree/a.txt"));
  const TRun refused = Vzip("x -q -y -o drive drive.zip");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Native error: 00019"), std::string::npos) << refused.err;
  EXPECT_TRUE(FilesBelow(work_.File("drive")).empty());
}

// Without paths two files may meet under one name: the second is a failure, not a silent
// replacement of the first.
TEST_F(VzipTest, TwoFilesUnderOneStoredNameAreReported) {
  work_.Write("one/same.txt", "first");
  work_.Write("two/same.txt", "second");
  const TRun run = Vzip("a -q --store-path none same.zip one two");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("would both be stored as \"same.txt\""), std::string::npos) << run.err;
  ASSERT_EQ(Vzip("x -q -o out same.zip").status, 0);
  EXPECT_EQ(FilesBelow(work_.File("out")),
            (std::map<std::string, std::string>{{"same.txt", "first"}}));
}

// Names beyond ASCII go out in UTF-8, flagged, unless the code page is asked for; a code page
// that the system does not know stops every command before it touches an archive.
TEST_F(VzipTest, NamesBeyondAsciiAreUtf8AndAnUnknownCodePageIsAnError) {
  MakeTree();
  const struct {
    const char* options;
    bool utf8;
    std::uint16_t nameLength; // of "tree/ü name.txt"
  } cases[] = {{"", true, 16}, {"--code-page-names", false, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove(work_.File("names.zip"));
    ASSERT_EQ(Vzip(std::string("a -q ") + c.options + " names.zip tree").status, 0);
    TVZArchiver archiver;
    archiver.SetFileName(work_.WideFile("names.zip"));
    archiver.OpenArchive(OpenModeReadOnly);
    const TVZDirArray& items = archiver.DirManager()->Items;
    const TDirItem& item = items.ItemAt(items.FindName(u"tree/\u00fc name.txt"));
    EXPECT_EQ((item.Header.Flag & FlagUtf8) != 0, c.utf8);
    EXPECT_EQ(item.Header.NameLength, c.nameLength);
    const TDirItem& ascii = items.ItemAt(items.FindName(u"tree/a.txt"));
    EXPECT_EQ(ascii.Header.Flag & FlagUtf8, 0) << "ASCII names need no flag";
  }

  const std::string before = ReadFile(work_.File("names.zip"));
  for (const char* variable : {"VORLUNE_OEM_CODEPAGE", "VORLUNE_ANSI_CODEPAGE"})
    for (const char* args : {"l names.zip", "a -q names.zip tree", "x -q -o out names.zip"}) {
      const TRun run = Vzip(args, "/dev/null", std::string(variable) + "=CP4377");
      EXPECT_EQ(run.status, 2) << variable << " " << args;
      EXPECT_EQ(run.err, std::string("vzip: Unknown code page \"CP4377\" in ") + variable + "\n");
    }
  EXPECT_EQ(ReadFile(work_.File("names.zip")), before);
  EXPECT_FALSE(fs::exists(work_.File("out")));
}

TEST_F(VzipTest, BaseDirExclusionAndNoRecursion) {
  MakeTree();
  // Every -x counts; sub/ holds only an excluded file, which is said.
  const TRun part = Vzip("a -q -b tree --no-recurse -x '*.jpg' -x 'empty*' part.zip '*.*' sub");
  EXPECT_EQ(part.status, 1);
  EXPECT_EQ(part.err, "vzip: sub: nothing matches\n");
  std::vector<std::string> names;
  for (const TCatalogueEntry& entry : CatalogueOf(work_.File("part.zip")))
    names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "\xC3\xBC name.txt"}));

  // A new archive that would hold nothing is not made; x and t that select nothing say so.
  EXPECT_EQ(Vzip("a -q none.zip 'tree/*.none'").status, 1);
  EXPECT_FALSE(fs::exists(work_.File("none.zip")));
  for (const char* command : {"x -q -o out part.zip '*.none'", "t part.zip '*.none'"}) {
    const TRun run = Vzip(command);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.err, "vzip: *.none: nothing matches\n") << command;
  }

  const TRun missing = Vzip("a -q part.zip no-such-file");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no-such-file: no such file or directory"), std::string::npos);
}

// However a folder is written, each directory below it is an entry of its own, an empty one
// at any depth too.
TEST_F(VzipTest, EveryDirectoryBelowAFolderIsAnEntryHoweverTheFolderIsWritten) {
  work_.Write("data/a.txt", "a");
  work_.Write("data/sub/b.txt", "b");
  fs::create_directories(work_.File("data/sub/empty/deeper"));
  const std::vector<std::string> expected = {"data/a.txt", "data/sub/", "data/sub/b.txt",
                                             "data/sub/empty/", "data/sub/empty/deeper/"};
  for (const std::string folder : {"data", "./data//", "data/sub/../../data", "'data/*.*'"}) {
    fs::remove(work_.File("dirs.zip"));
    ASSERT_EQ(Vzip("a -q dirs.zip " + folder).status, 0) << folder;
    std::vector<std::string> names;
    for (const TCatalogueEntry& entry : CatalogueOf(work_.File("dirs.zip")))
      names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected) << folder;
  }
}

TEST_F(VzipTest, OverwritePromptAnswersClosedWithoutTerminalAndYesToAllWithY) {
  work_.Write("a.txt", "original\n");
  ASSERT_EQ(Vzip("a -q in.zip a.txt").status, 0);
  work_.Write("out/a.txt", "changed\n");

  const TRun closed = Vzip("x -q --overwrite prompt -o out in.zip");
  EXPECT_EQ(closed.status, 1);
  EXPECT_NE(closed.err.find("not overwritten"), std::string::npos) << closed.err;
  EXPECT_EQ(ReadFile(work_.File("out/a.txt")), "changed\n");

  const TRun yes = Vzip("x -q -y --overwrite prompt -o out in.zip");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(ReadFile(work_.File("out/a.txt")), "original\n");
}

// An archive of two stored files whose first has a damaged byte.
class DamagedArchiveTest : public VzipTest {
protected:
  void SetUp() override {
    work_.Write("first.txt", std::string(5000, 'F'));
    work_.Write("second.txt", std::string(5000, 'S'));
    ASSERT_EQ(Vzip("a -q -mx 0 bad.zip first.txt second.txt").status, 0);
    std::string bytes = ReadFile(work_.File("bad.zip"));
    const auto at = bytes.find(std::string(100, 'F'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 50] = 'X';
    std::ofstream(work_.File("bad.zip"), std::ios::binary) << bytes;
  }
};

// Cut where its central directory begins: every entry is still there, the directory is not.
TEST_F(DamagedArchiveTest, AnArchiveWithoutItsCentralDirectoryIsNeverOk) {
  ASSERT_EQ(Vzip("a -q -mx 0 good.zip second.txt first.txt").status, 0);
  std::string bytes = ReadFile(work_.File("good.zip"));
  bytes.resize(bytes.find("PK\x01\x02"));
  std::ofstream(work_.File("cut.zip"), std::ios::binary | std::ios::trunc) << bytes;
  const std::string warning = "central directory missing: 2 entries recovered from local headers";
  for (const char* command : {"t cut.zip", "l cut.zip", "x -q -o out cut.zip"}) {
    SCOPED_TRACE(command);
    const TRun run = Vzip(command);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadFile(work_.File("out/first.txt")), std::string(5000, 'F'))
      << "what can be recovered still comes out";

  // Bytes added behind a whole archive do not hide its central directory; they are said.
  std::ofstream(work_.File("good.zip"), std::ios::binary | std::ios::app) << "junk";
  const TRun run = Vzip("t good.zip");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "vzip: good.zip: 4 bytes after the end of the archive\n");
  EXPECT_EQ(run.out, "Tested 2 entries: 2 OK, 0 failed\n");
}

// Without a terminal nobody can answer, with -y the answer is to go on: either way the bad
// entry is skipped and listed, the good one comes out, and x agrees with t.
TEST_F(DamagedArchiveTest, AFailingEntryIsSkippedAndListedAndTheOthersComeOut) {
  for (const char* options : {"", "-y"}) {
    SCOPED_TRACE(options);
    fs::remove_all(work_.File("out"));
    const TRun run = Vzip(std::string("x -q ") + options + " -o out bad.zip");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("first.txt"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(work_.File("out/first.txt")));
    EXPECT_EQ(ReadFile(work_.File("out/second.txt")), std::string(5000, 'S'));
  }
  EXPECT_EQ(Vzip("t bad.zip").status, 1);
}

TEST_F(DamagedArchiveTest, KeepBrokenKeepsWhatWasExtracted) {
  const TRun run = Vzip("x -q --keep-broken -o out bad.zip");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(work_.File("out/first.txt")).size(), 5000u);
}

TEST_F(DamagedArchiveTest, TestListsTheFailingEntryAndSums) {
  const TRun run = Vzip("t bad.zip");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("vzip: first.txt: "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("second.txt"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "Tested 2 entries: 1 OK, 1 failed\n");
  EXPECT_EQ(Vzip("t bad.zip second.txt").status, 0);
}

// A directory that cannot be listed is reported, never taken for an empty one. Root may
// read anything, so the command then runs as nobody.
TEST_F(VzipTest, AnUnreadableDirectoryIsAFailureNotAnEmptyOne) {
  work_.Write("tree/open/a.txt", "alpha");
  work_.Write("tree/locked/b.txt", "beta");
  fs::permissions(work_.File("tree/locked"), fs::perms::none);
  std::string user = "env -u VZIP_PASSWORD";
  if (getuid() == 0) {
    for (const TempDir* dir : {&work_, &logs_})
      fs::permissions(dir->Path(), fs::perms::all);
    RunCommand("chown -R 65534:65534 " + ShellQuote(work_.Path()));
    user += " setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  // Nobody to answer, or -y: the directory is skipped and listed, the rest archived.
  for (const char* options : {"", "-y "}) {
    SCOPED_TRACE(options);
    const TRun run = Vzip(std::string("a -q ") + options + "out.zip tree", "/dev/null", user);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("locked"), std::string::npos) << run.err;
  }
  fs::permissions(work_.File("tree/locked"), fs::perms::owner_all);
  std::vector<std::string> names;
  for (const TCatalogueEntry& entry : CatalogueOf(work_.File("out.zip")))
    names.push_back(entry.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "tree/open/a.txt"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "tree/locked/b.txt"), names.end());
}

TEST_F(VzipTest, MissingArchiveIsAnError) {
  const TRun run = Vzip("l missing.zip");
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err.starts_with("vzip: ")) << run.err;
}

TEST_F(VzipTest, JsonListingParsesAndMatchesTheCatalogue) {
  MakeTree();
  const std::string quoted = "tree/q\"uote\\d.txt";
  work_.Write(quoted, "quoted");
  // 2020-05-06 07:08:10 local time; MS-DOS times keep even seconds.
  std::tm local{};
  local.tm_year = 120, local.tm_mon = 4, local.tm_mday = 6;
  local.tm_hour = 7, local.tm_min = 8, local.tm_sec = 10, local.tm_isdst = -1;
  const utimbuf times{std::mktime(&local), std::mktime(&local)};
  ASSERT_EQ(utime(work_.File("tree/a.txt").c_str(), &times), 0);
  ASSERT_EQ(Vzip("a -q -n '*.jpg' list.zip tree").status, 0);

  std::string parsed;
  const std::string script =
      "import json,sys\n"
      "for e in json.load(sys.stdin):\n"
      "  print('|'.join(str(e[k]) for k in ('name','size','packed','method','encrypted',"
      "'attributes')))\n"
      "  if e['name'] == 'tree/a.txt': print('modified', e['modified'], e['ratio'] > 90)\n";
  ASSERT_EQ(RunCommand("cd " + ShellQuote(work_.Path()) + " && " + ShellQuote(VZIP_PATH) +
                           " l --json list.zip | PYTHONIOENCODING=utf-8 python3 -c " +
                           ShellQuote(script),
                       &parsed),
            0);

  TVZArchiver archiver;
  archiver.SetFileName(work_.WideFile("list.zip"));
  archiver.OpenArchive(OpenModeReadOnly);
  std::string expected;
  const TVZDirArray& items = archiver.DirManager()->Items;
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const TDirItem& item = items.ItemAt(i);
    expected += platform::WideToUtf8(item.Name) + "|" + std::to_string(item.UncompressedSize()) +
                "|" + std::to_string(item.CompressedSize()) + "|" +
                (item.ActualMethod == MethodDeflate ? "Deflate" : "Stored") + "|False|" +
                (item.IsDirectory() ? "D...." : "....A") + "\n";
    if (item.Name == u"tree/a.txt")
      expected += "modified 2020-05-06T07:08:10 True\n";
  }
  EXPECT_EQ(parsed, expected);
  EXPECT_NE(parsed.find(quoted), std::string::npos);
}

// Runs in a shell whose file size limit is `blocks` KiB and that ignores SIGXFSZ: a write
// past the limit stops short with "File too large", as one on a full disk does.
std::string UnderFileSizeLimit(int blocks) {
  return "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; env -u VZIP_PASSWORD";
}

// Leftovers of an update or an extraction: journals, tail files, partial files.
std::vector<std::string> WorkFilesBelow(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".journal") || name.starts_with("FC") || name.starts_with(".vz"))
      found.push_back(entry.path().string());
  }
  return found;
}

// A file size limit stands in for a full disk: the command fails with the system's reason
// and leaves the archive as it was, a new one not at all.
TEST_F(VzipTest, AFullDiskStopsAnAddWithTheSystemsReason) {
  work_.Write("a.bin", RandomBytes(3'000'000, 1));
  work_.Write("c.txt", "small\n");
  ASSERT_EQ(Vzip("a -q old.zip c.txt").status, 0);
  const std::string old = ReadFile(work_.File("old.zip"));
  const struct {
    const char* args;
    const char* archive;
  } cases[] = {
      {"a -mx0 new.zip a.bin missing.txt c.txt", "new.zip"},
      {"a -q -mx0 old.zip a.bin", "old.zip"},
      {"a -q -mx9 old.zip c.txt a.bin", "old.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun run = Vzip(c.args, "/dev/null", UnderFileSizeLimit(2000));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(
        run.err.find("vzip: Cannot write file \"" + work_.File(c.archive) + "\": File too large\n"),
        std::string::npos)
        << run.err;
    if (std::string(c.archive) == "new.zip") {
      EXPECT_FALSE(fs::exists(work_.File("new.zip")));
      EXPECT_NE(run.err.find("vzip: missing.txt: no such file or directory\n"), std::string::npos)
          << "what went wrong before is said too: " << run.err;
    } else {
      EXPECT_EQ(ReadFile(work_.File("old.zip")), old) << "byte for byte as before";
    }
    EXPECT_EQ(WorkFilesBelow(work_.Path()), std::vector<std::string>{});
  }
}

// What came out before the disk filled stays and is named; the file that did not fit is
// not left cut off, and nothing after it is started.
TEST_F(VzipTest, AFullDiskStopsAnExtractionAndNamesTheFilesKept) {
  work_.Write("c.txt", "first\n");
  work_.Write("sub/d.txt", "second\n");
  work_.Write("a.bin", RandomBytes(3'000'000, 2));
  work_.Write("e.txt", "after\n");
  ASSERT_EQ(Vzip("a -q -mx0 big.zip c.txt sub a.bin e.txt").status, 0);
  const TRun run = Vzip("x -q -o out big.zip", "/dev/null", UnderFileSizeLimit(2000));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("vzip: Cannot write file \"" + work_.File("out/a.bin") +
                         "\": File too large\n"
                         "vzip: kept 2 files extracted before the stop:\n"
                         "  c.txt\n"
                         "  sub/d.txt\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(FilesBelow(work_.File("out")),
            (std::map<std::string, std::string>{{"c.txt", "first\n"}, {"sub/d.txt", "second\n"}}));
  EXPECT_EQ(WorkFilesBelow(work_.File("out")), std::vector<std::string>{});
}

// A small tmpfs, where one can be mounted (as root), is a real full disk.
class FullDiskTest : public VzipTest {
protected:
  void SetUp() override {
    small_ = work_.File("small");
    if (!Mount(small_, "size=1m"))
      GTEST_SKIP() << "no small file system can be mounted here";
  }
  void TearDown() override {
    for (const std::string& path : mounted_)
      RunCommand("umount " + ShellQuote(path));
  }

  bool Mount(const std::string& path, const std::string& options) {
    fs::create_directory(path);
    if (getuid() != 0 || RunCommand("mount -t tmpfs -o " + options + " vzip-test " +
                                    ShellQuote(path) + " 2>/dev/null") != 0)
      return false;
    mounted_.push_back(path);
    return true;
  }

  std::string small_;
  std::vector<std::string> mounted_;
};

// No file can be made once the file system has no inode left: that stops x as well.
TEST_F(FullDiskTest, ExtractionStopsWhenNoFileCanBeMade) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 10; ++i)
    files["f" + std::to_string(i) + ".txt"] = "file " + std::to_string(i) + "\n";
  for (const auto& [name, content] : files)
    work_.Write("in/" + name, content);
  ASSERT_EQ(Vzip("a -q -b in many.zip '*.txt'").status, 0);
  ASSERT_TRUE(Mount(work_.File("few"), "size=1m,nr_inodes=6"));
  const TRun run = Vzip("x -q -o few many.zip");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  const auto kept = FilesBelow(work_.File("few"));
  EXPECT_FALSE(kept.empty());
  EXPECT_LT(kept.size(), files.size());
  for (const auto& [name, content] : kept) {
    EXPECT_EQ(content, files[name]);
    EXPECT_NE(run.err.find("\n  " + name + "\n"), std::string::npos) << name << " not named";
  }
}

TEST_F(FullDiskTest, AddAndExtractFailWithNoSpaceLeft) {
  work_.Write("a.bin", RandomBytes(2'000'000, 3));
  work_.Write("c.txt", "small\n");
  const std::string noSpace = "No space left on device";

  // One archive, and a split one whose next part finds no room.
  for (const char* args :
       {"a -q -mx0 small/new.zip c.txt a.bin", "a -q -mx0 -v 300k small/new.zip c.txt a.bin"}) {
    SCOPED_TRACE(args);
    const TRun added = Vzip(args);
    EXPECT_EQ(added.status, 2);
    EXPECT_NE(added.err.find(noSpace), std::string::npos) << added.err;
    EXPECT_TRUE(fs::is_empty(small_)) << "no archive, no part of one";
  }

  ASSERT_EQ(Vzip("a -q small/old.zip c.txt").status, 0);
  const std::string old = ReadFile(small_ + "/old.zip");
  const TRun updated = Vzip("a -q -mx0 small/old.zip a.bin");
  EXPECT_EQ(updated.status, 2);
  EXPECT_NE(updated.err.find(noSpace), std::string::npos) << updated.err;
  EXPECT_EQ(ReadFile(small_ + "/old.zip"), old);
  EXPECT_EQ(WorkFilesBelow(work_.Path()), std::vector<std::string>{});

  ASSERT_EQ(Vzip("a -q -mx0 big.zip c.txt a.bin").status, 0);
  const TRun extracted = Vzip("x -q -o small/out big.zip");
  EXPECT_EQ(extracted.status, 2);
  EXPECT_NE(extracted.err.find(noSpace), std::string::npos) << extracted.err;
  EXPECT_NE(extracted.err.find("kept 1 file extracted before the stop:\n  c.txt\n"),
            std::string::npos)
      << extracted.err;
  EXPECT_EQ(FilesBelow(small_ + "/out"),
            (std::map<std::string, std::string>{{"c.txt", "small\n"}}));
}

// Each refusal of x gives its own reason after the message of its number. <out> stands for
// the destination.
TEST_F(VzipTest, EachRefusedExtractionSaysWhy) {
  const struct {
    const char* entry; // as Python writes it
    const char* message;
  } cases[] = {
      {"a.txt", "Cannot create file \"<out>/a.txt\" - Native error: 00019: Is a directory"},
      {"../up.txt",
       "Cannot create file \"../up.txt\" - Native error: 00019: the name leads out of the "
       "destination"},
      {"bell\\x07.txt",
       "Cannot create file \"bell\\x07.txt\" - Native error: 00019: the name holds a control "
       "character"},
      {"f/b.txt",
       "Cannot create directory \"<out>/f/\" - Native error: 00020: <out>/f: Not a directory"},
  };
  fs::create_directories(work_.File("out/a.txt"));
  work_.Write("out/f", "a file where a directory would go");
  // One archive per case, case<i>.zip, made in one run of Python.
  std::string script = "import zipfile\n";
  for (std::size_t i = 0; i < std::size(cases); ++i)
    script += "with zipfile.ZipFile('case" + std::to_string(i) + ".zip', 'w') as z: z.writestr('" +
              cases[i].entry + "', 'x')\n";
  ASSERT_EQ(RunCommand("cd " + ShellQuote(work_.Path()) + " && python3 -c " + ShellQuote(script)),
            0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].entry);
    const TRun run = Vzip("x -q -o out case" + std::to_string(i) + ".zip");
    EXPECT_EQ(run.status, 1);
    std::string message = cases[i].message;
    for (std::size_t at; (at = message.find("<out>")) != std::string::npos;)
      message.replace(at, 5, work_.File("out"));
    EXPECT_NE(run.err.find(message + "\n"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(work_.File("up.txt")));
  EXPECT_EQ(FilesBelow(work_.File("out")),
            (std::map<std::string, std::string>{{"f", "a file where a directory would go"}}));
}

// Starts vzip with `args` in `dir`, standard streams on /dev/null; returns its process id.
pid_t StartVzip(const std::string& dir, const std::vector<std::string>& args) {
  return StartProgram(VZIP_PATH, dir, args);
}

// Waits, boundedly, until `started` holds; false when it never did.
bool WaitFor(const std::function<bool()>& started) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!started() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return started();
}

// The exit status of `pid` after `signal`, or -1 when it did not exit by itself.
int StatusAfter(pid_t pid, int signal) {
  kill(pid, signal);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

bool AnyFileStartsWith(const std::string& dir, const std::string& prefix) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(prefix))
      return true;
  return false;
}

// Ctrl-C, a shutdown's SIGTERM and a closed terminal's SIGHUP all stop a command cleanly.
TEST_F(VzipTest, AStoppedCommandUndoesItsWorkAndExitsWithTheSignal) {
  work_.Write("small.txt", "small\n");
  ASSERT_EQ(Vzip("a -q keep.zip small.txt").status, 0);
  const std::string before = ReadFile(work_.File("keep.zip"));
  {
    std::ofstream big(work_.File("big.bin"), std::ios::binary);
    for (unsigned block = 0; block < 200; ++block)
      big << RandomBytes(1 << 20, block);
  }
  ASSERT_EQ(Vzip("a -q -mx 0 stored.zip big.bin").status, 0);
  fs::create_directory(work_.File("out"));

  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // An add, stopped once the update pass changed the archive.
    pid_t pid = StartVzip(work_.Path(), {"a", "-q", "-mx", "9", "keep.zip", "big.bin"});
    ASSERT_TRUE(WaitFor([&] { return fs::file_size(work_.File("keep.zip")) != before.size(); }))
        << "the batch never started";
    EXPECT_EQ(StatusAfter(pid, signal), 128 + signal);
    EXPECT_EQ(ReadFile(work_.File("keep.zip")), before);
    EXPECT_FALSE(fs::exists(work_.File("keep.zip.journal")));

    // An extraction over an older file, stopped while the new one is being written.
    work_.Write("out/big.bin", "the older file");
    pid = StartVzip(work_.Path(), {"x", "-q", "stored.zip", "-o", "out"});
    ASSERT_TRUE(WaitFor([&] { return AnyFileStartsWith(work_.File("out"), ".vz"); }));
    EXPECT_EQ(StatusAfter(pid, signal), 128 + signal);
    EXPECT_EQ(FilesBelow(work_.File("out")),
              (std::map<std::string, std::string>{{"big.bin", "the older file"}}))
        << "neither a cut-off file nor its partial, and the older file kept";
  }
}

TEST_F(VzipTest, ASignalIgnoredWhenVzipStartsStaysIgnored) {
  work_.Write("small.txt", "small\n");
  ASSERT_EQ(Vzip("a -q keep.zip small.txt").status, 0);
  const auto before = fs::file_size(work_.File("keep.zip"));
  work_.Write("big.bin", RandomBytes(40 << 20, 1));
  const pid_t pid = StartProgram("/usr/bin/nohup", work_.Path(),
                                 {VZIP_PATH, "a", "-q", "-mx", "9", "keep.zip", "big.bin"});
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(work_.File("keep.zip")) != before; }));
  EXPECT_EQ(StatusAfter(pid, SIGHUP), 0);
  EXPECT_EQ(ArchiveNames(work_.File("keep.zip")),
            (std::vector<std::string>{"small.txt", "big.bin"}));
}

TEST_F(VzipTest, InterruptDuringASplitAddRemovesEveryPart) {
  {
    std::ofstream big(work_.File("big.bin"), std::ios::binary);
    for (unsigned block = 0; block < 40; ++block)
      big << RandomBytes(1 << 20, block);
  }
  const pid_t pid =
      StartVzip(work_.Path(), {"a", "-q", "-mx", "9", "-v", "64k", "split.zip", "big.bin"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(work_.File("split.z02")); })) << "no part written";
  EXPECT_EQ(StatusAfter(pid, SIGINT), 130);
  for (const auto& entry : fs::directory_iterator(work_.Path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("split.")) << entry.path().filename();
}

// An add killed on its way leaves its journal: the next command rolls the archive back and
// says so on the error stream; by hand the journal is rolled back or discarded, and a rollback
// asked for where there is no journal is an error.
TEST_F(VzipTest, AnInterruptedAddIsRolledBackOrDiscardedAndSaidSo) {
  work_.Write("small.txt", "small\n");
  ASSERT_EQ(Vzip("a -q keep.zip small.txt").status, 0);
  const std::string before = ReadFile(work_.File("keep.zip"));
  work_.Write("big.bin", RandomBytes(40 << 20, 1));
  auto killedAdd = [&] {
    const pid_t pid = StartVzip(work_.Path(), {"a", "-q", "-mx", "9", "keep.zip", "big.bin"});
    ASSERT_TRUE(WaitFor([&] { return fs::file_size(work_.File("keep.zip")) != before.size(); }));
    EXPECT_EQ(StatusAfter(pid, SIGKILL), -1);
    ASSERT_TRUE(fs::exists(work_.File("keep.zip.journal")));
  };
  const std::string rolledBack =
      "vzip: rolled back an interrupted update of " + work_.File("keep.zip") + "\n";

  killedAdd();
  TRun run = Vzip("l keep.zip");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, rolledBack);
  EXPECT_EQ(ReadFile(work_.File("keep.zip")), before);
  EXPECT_FALSE(fs::exists(work_.File("keep.zip.journal")));

  killedAdd();
  const std::string cut = ReadFile(work_.File("keep.zip"));
  run = Vzip("t --discard-journal keep.zip");
  EXPECT_NE(run.err.find("keep.zip.journal: discarded; the archive was kept as found"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(work_.File("keep.zip")), cut);
  EXPECT_FALSE(fs::exists(work_.File("keep.zip.journal")));

  std::ofstream(work_.File("keep.zip"), std::ios::binary | std::ios::trunc) << before;
  killedAdd();
  run = Vzip("x --roll-back -o out keep.zip");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, rolledBack);
  EXPECT_EQ(ReadFile(work_.File("keep.zip")), before);
  EXPECT_EQ(ReadFile(work_.File("out/small.txt")), "small\n");

  run = Vzip("l --roll-back keep.zip");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vzip: keep.zip: no journal to roll back\n");
  EXPECT_EQ(Vzip("l --roll-back --discard-journal keep.zip").status, 3);
}

// A FIFO (with a writer that never writes) or a link at the journal's name: reading goes on
// at once and says what it left alone; an add stops before it changes anything and writes
// nothing through the link.
TEST_F(VzipTest, AFifoOrALinkAtTheJournalsNameIsLeftAlone) {
  work_.Write("f1.txt", "one\n");
  work_.Write("f2.txt", "two\n");
  ASSERT_EQ(Vzip("a -q A.zip f1.txt").status, 0);
  fs::copy_file(work_.File("A.zip"), work_.File("B.zip"));
  const std::string before = ReadFile(work_.File("A.zip"));
  ASSERT_EQ(mkfifo(work_.File("A.zip.journal").c_str(), 0644), 0);
  const int writer = open(work_.File("A.zip.journal").c_str(), O_RDWR);
  fs::create_symlink(work_.File("nowhere"), work_.File("B.zip.journal"));

  const std::string promptly = "timeout 20 env -u VZIP_PASSWORD";
  for (const char* command : {"l A.zip", "t A.zip", "x -o out A.zip"}) {
    SCOPED_TRACE(command);
    const TRun run = Vzip(command, "/dev/null", promptly);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("A.zip.journal: left alone, not a journal of "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("it is not a regular file"), std::string::npos);
  }
  for (const char* archive : {"A.zip", "B.zip"}) {
    SCOPED_TRACE(archive);
    const TRun run = Vzip(std::string("a ") + archive + " f2.txt", "/dev/null", promptly);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Cannot create the rollback journal"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(work_.File(archive)), before);
  }
  EXPECT_FALSE(fs::exists(work_.File("nowhere")));
  EXPECT_TRUE(fs::is_symlink(work_.File("B.zip.journal")));
  close(writer);
}

// A link at the name of a new archive, planted where the archive is to go: nothing is made or
// emptied through it, and it stays where it was. (A link to a file is read as the archive it
// names, which this one is not.)
TEST_F(VzipTest, ALinkAtTheNameOfANewArchiveIsNeitherFollowedNorRemoved) {
  work_.Write("f.txt", "data\n");
  work_.Write("precious.conf", "kept\n");
  fs::create_symlink(work_.File("nowhere.zip"), work_.File("dangling.zip"));
  fs::create_symlink(work_.File("precious.conf"), work_.File("pointed.zip"));
  const struct {
    const char* archive;
    const char* message;
  } cases[] = {{"dangling.zip", "Too many levels of symbolic links"},
               {"pointed.zip", "Invalid archive file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const TRun run = Vzip(std::string("a -q ") + c.archive + " f.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_symlink(work_.File(c.archive)));
  }
  EXPECT_FALSE(fs::exists(work_.File("nowhere.zip")));
  EXPECT_EQ(ReadFile(work_.File("precious.conf")), "kept\n");
}

// The shared folder of the repro: another user plants a journal holding an archive of their
// own, tied to the victim's file number and with nothing kept in front to check. vzip lists
// the victim's content and says what it left alone; the planted file stays.
TEST_F(VzipTest, AJournalPlantedByAnotherUserIsLeftAloneAndReported) {
  if (geteuid() != 0)
    GTEST_SKIP() << "another user's file needs root to be made here";
  fs::permissions(work_.Path(), fs::perms::all | fs::perms::sticky_bit);
  work_.Write("doc.txt", "precious\n");
  work_.Write("evil.txt", "planted\n");
  ASSERT_EQ(Vzip("a -q victim.zip doc.txt").status, 0);
  ASSERT_EQ(Vzip("a -q planted.zip evil.txt").status, 0);
  const std::string victim = ReadFile(work_.File("victim.zip"));
  struct stat identity;
  ASSERT_EQ(stat(work_.File("victim.zip").c_str(), &identity), 0);
  const std::string journal = work_.File("victim.zip.journal");
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    const std::string record = JournalRecord(version, identity.st_dev, identity.st_ino,
                                             ReadFile(work_.File("planted.zip")));
    AsOrdinaryUser([&] {
      std::ofstream(journal, std::ios::binary) << record;
      return std::string();
    });
    const TRun run = Vzip("l victim.zip");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("doc.txt"), std::string::npos);
    EXPECT_EQ(run.out.find("evil.txt"), std::string::npos);
    EXPECT_EQ(run.err, "vzip: " + journal + ": left alone, not a journal of " +
                           work_.File("victim.zip") + ": it belongs to another user\n");
    EXPECT_EQ(ReadFile(work_.File("victim.zip")), victim);
    EXPECT_EQ(ReadFile(journal), record);
    fs::remove(journal);
  }
}

// The three sources of a password, each with a cipher of its own; a wrong password leaves
// the entries skipped, or is asked again on a terminal. No output holds the password.
TEST_F(VzipTest, PasswordFromTerminalFileOrEnvironment) {
  MakeTree();
  const auto tree = FilesBelow(work_.File("tree"));
  const std::string password = "pass phrase";
  work_.Write("password.txt", password + "\r\nthe first line counts\n");
  work_.Write("wrong.txt", "wrong\n");
  const std::string environment = "VZIP_PASSWORD=" + ShellQuote(password);
  // Each runs "COMMAND OPTIONS" with the password's option added after COMMAND.
  using TRunner = std::function<TRun(const std::string& command, const std::string& options)>;
  const struct {
    const char* name;
    TRunner right;
    TRunner wrong;
    const char* cipher;
    TVZCryptoAlgorithm algorithm;
  } cases[] = {
      {"terminal",
       [&](const std::string& command, const std::string& options) {
         const std::vector<std::string> answers(command == "a" ? 2 : 1, password);
         return OnTerminal(answers, command + " -p " + options);
       },
       // Asked again for the first entry; the answer then stays for the others.
       [&](const std::string& command, const std::string& options) {
         return OnTerminal({"wrong", password}, command + " -p " + options);
       },
       "-em zipcrypto", caPkzipClassic},
      {"file",
       [&](const std::string& command, const std::string& options) {
         return Vzip(command + " --password-file password.txt " + options);
       },
       [&](const std::string& command, const std::string& options) {
         return Vzip(command + " --password-file wrong.txt " + options);
       },
       "-em aes128", caAES_128},
      {"environment",
       [&](const std::string& command, const std::string& options) {
         return Vzip(command + " " + options, "/dev/null", environment);
       },
       [&](const std::string& command, const std::string& options) {
         return Vzip(command + " " + options, "/dev/null", "VZIP_PASSWORD=wrong");
       },
       "", caAES_256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(work_.File("out.zip"));
    fs::remove_all(work_.File("out"));
    std::vector<TRun> runs = {c.right("a", std::string("-q ") + c.cipher + " out.zip tree")};
    ASSERT_EQ(runs.back().status, 0) << runs.back().out << runs.back().err;
    // Made again until the wrong password is refused where it is first given.
    while (!testing::FirstCheckRefuses(work_.File("out.zip"), "wrong")) {
      fs::remove(work_.File("out.zip"));
      runs.push_back(c.right("a", std::string("-q ") + c.cipher + " out.zip tree"));
      ASSERT_EQ(runs.back().status, 0) << runs.back().out << runs.back().err;
    }
    for (const TCatalogueEntry& entry : CatalogueOf(work_.File("out.zip")))
      if (!entry.name.ends_with("/")) {
        EXPECT_EQ(entry.encryption, c.algorithm) << entry.name;
      }
    runs.push_back(c.right("x", "-q -o out out.zip"));
    EXPECT_EQ(runs.back().status, 0) << runs.back().out << runs.back().err;
    EXPECT_EQ(FilesBelow(work_.File("out/tree")), tree);

    fs::remove_all(work_.File("out"));
    runs.push_back(c.wrong("x", "-q -o out out.zip"));
    if (std::string(c.name) == "terminal") {
      EXPECT_EQ(runs.back().status, 0) << runs.back().out;
      EXPECT_NE(runs.back().out.find("Password for"), std::string::npos) << runs.back().out;
      EXPECT_EQ(FilesBelow(work_.File("out/tree")), tree);
    } else {
      EXPECT_EQ(runs.back().status, 1);
      EXPECT_NE(runs.back().err.find("skipped, no password"), std::string::npos) << runs.back().err;
    }
    for (const TRun& run : runs)
      EXPECT_EQ((run.out + run.err).find(password), std::string::npos) << run.out << run.err;
  }
}

TEST_F(VzipTest, PasswordThatCannotBeHadStopsTheCommand) {
  MakeTree();
  work_.Write("empty.txt", "\n");
  const struct {
    TRun run;
    const char* message;
  } cases[] = {
      {OnTerminal({"one", "two"}, "a -q -p out.zip tree"), "the passwords do not match"},
      {OnTerminal({""}, "x -q -p out.zip"), "empty password"},
      {Vzip("a -q --password-file missing.txt out.zip tree"), "cannot read the password file"},
      {Vzip("a -q --password-file empty.txt out.zip tree"), "empty password"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run.status, 2) << c.message;
    EXPECT_NE((c.run.out + c.run.err).find(c.message), std::string::npos) << c.run.out << c.run.err;
  }
  EXPECT_FALSE(fs::exists(work_.File("out.zip")));
}

// The modification time of `path` itself, a link not followed.
std::int64_t OwnTime(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mtime;
}

void SetOwnTime(const std::string& path, std::int64_t time) {
  const timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(VzipTest, TimesSurviveATimeZoneForFilesDirectoriesAndLinks) {
  // Odd seconds, which the DOS time cannot hold; the directory's time is set last, as making
  // its contents moves it.
  const std::map<std::string, std::int64_t> times = {{"tree/odd.txt", 1700000001},
                                                     {"tree/dir/f.txt", 1650000005},
                                                     {"tree/link", 1500000007},
                                                     {"tree/dir", 1600000003}};
  work_.Write("tree/odd.txt", "odd\n");
  work_.Write("tree/dir/f.txt", "in a directory\n");
  fs::create_symlink("odd.txt", work_.File("tree/link"));
  for (const auto& [path, time] : times)
    SetOwnTime(work_.File(path), time);
  ASSERT_EQ(chmod(work_.File("tree/dir").c_str(), 0550), 0);
  const std::string berlin = "env -u VZIP_PASSWORD TZ=Europe/Berlin";
  const std::string utc = "env -u VZIP_PASSWORD TZ=UTC";
  ASSERT_EQ(Vzip("a -q ours.zip tree", "/dev/null", berlin).status, 0);
  ASSERT_EQ(RunCommand("cd " + ShellQuote(work_.Path()) +
                       " && TZ=Europe/Berlin zip -qry infozip.zip tree"),
            0);

  struct TReader {
    const char* name;
    std::string command; // extracts the archive $A into the directory $D
    bool links;          // gives links their own times (unzip leaves them at the extraction's)
  };
  const TReader readers[] = {
      {"vzip", ShellQuote(VZIP_PATH) + " x -q -o \"$D\" \"$A\"", true},
      {"unzip", "unzip -q \"$A\" -d \"$D\"", false},
      {"7zz", "7zz x -bd -bso0 -snl -o\"$D\" \"$A\"", true},
  };
  for (const char* archive : {"ours.zip", "infozip.zip"}) {
    for (const TReader& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + " reads " + archive);
      const std::string out = work_.File(std::string("out-") + reader.name + "-" + archive);
      ASSERT_EQ(RunCommand("cd " + ShellQuote(work_.Path()) + " && A=" + archive +
                           "; D=" + ShellQuote(out) + "; TZ=UTC " + reader.command),
                0);
      for (const auto& [path, time] : times) {
        if (reader.links || path != "tree/link") {
          EXPECT_EQ(OwnTime(out + "/" + path), time) << path;
        }
      }
      if (std::string(reader.name) == "vzip") {
        EXPECT_EQ(fs::status(out + "/tree/dir").permissions() & fs::perms::all,
                  static_cast<fs::perms>(0750))
            << "the owner may write into an extracted directory";
      }
    }
  }
  // Python takes the DOS time, local time where the archive was made: it is right there.
  std::string dosTime;
  ASSERT_EQ(RunCommand("TZ=Europe/Berlin python3 -c 'import sys, time, zipfile\n"
                       "info = zipfile.ZipFile(sys.argv[1]).getinfo(\"tree/odd.txt\")\n"
                       "print(int(time.mktime(info.date_time + (0, 0, -1))))' " +
                           ShellQuote(work_.File("ours.zip")),
                       &dosTime),
            0);
  EXPECT_EQ(dosTime, "1700000000\n");
  chmod(work_.File("tree/dir").c_str(), 0750);
}

TEST_F(VzipTest, DeleteAndRenameChangeOnlyWhatTheyNameOrNothing) {
  MakeTree();
  ASSERT_EQ(Vzip("a -q base.zip tree").status, 0);
  const std::string base = ReadFile(work_.File("base.zip"));
  std::vector<std::string> baseNames;
  for (const TCatalogueEntry& entry : CatalogueOf(work_.File("base.zip")))
    baseNames.push_back(entry.name);
  // The names of the base archive with `from` (a name, or a directory's start) put as `to`.
  auto renamed = [&](const std::vector<std::pair<std::string, std::string>>& moves) {
    std::vector<std::string> names;
    for (std::string name : baseNames) {
      for (const auto& [from, to] : moves) {
        if (name.starts_with(from))
          name = to.empty() ? std::string() : to + name.substr(from.size());
      }
      if (!name.empty())
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const struct {
    const char* args;
    int status;
    const char* message;            // on standard error; empty for none
    std::vector<std::string> names; // afterwards, sorted; empty when untouched
  } cases[] = {
      {"d work.zip 'tree/sub/*'", 0, "", renamed({{"tree/sub/", ""}})},
      {"d work.zip tree/a.txt nothing.txt", 1, "nothing.txt: nothing matches",
       renamed({{"tree/a.txt", ""}})},
      {"d work.zip nothing.txt", 1, "nothing.txt: nothing matches", {}},
      {"rn work.zip tree/a.txt tree/x.txt tree/empty.txt e.txt", 0, "",
       renamed({{"tree/a.txt", "tree/x.txt"}, {"tree/empty.txt", "e.txt"}})},
      {"rn work.zip tree/sub moved", 0, "", renamed({{"tree/sub/", "moved/"}})},
      {"rn work.zip missing.txt x.txt", 2, "\"missing.txt\" not found", {}},
      {"rn work.zip tree/a.txt tree/empty.txt", 2, "\"tree/empty.txt\" exists already", {}},
      {"rn work.zip tree/a.txt x.txt tree/gone.txt y.txt", 2, "\"tree/gone.txt\" not found", {}},
      {"rn work.zip tree/a.txt ../up.txt", 2, "\"../up.txt\" cannot be the name", {}},
      {"rn work.zip tree/a.txt /abs.txt", 2, "\"/abs.txt\" cannot be the name", {}},
      {"d work.zip", 3, "missing mask", {}},
      {"rn work.zip tree/a.txt", 3, "pairs of old and new names", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    work_.Write("work.zip", base);
    const TRun run = Vzip(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.names.empty()) {
      EXPECT_EQ(ReadFile(work_.File("work.zip")), base) << "left byte for byte";
      continue;
    }
    std::vector<std::string> names;
    for (const TCatalogueEntry& entry : CatalogueOf(work_.File("work.zip")))
      names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(work_.File("work.zip")) + " >/dev/null 2>&1"),
              0);
    EXPECT_EQ(Vzip("t -q work.zip").status, 0);
  }
  // Renamed entries come out with their content under their new names.
  work_.Write("work.zip", base);
  ASSERT_EQ(Vzip("rn -q work.zip tree/sub moved tree/a.txt a.txt").status, 0);
  ASSERT_EQ(Vzip("x -q -o out work.zip").status, 0);
  EXPECT_EQ(ReadFile(work_.File("out/a.txt")), ReadFile(work_.File("tree/a.txt")));
  EXPECT_EQ(ReadFile(work_.File("out/moved/deeper/c.bin")),
            ReadFile(work_.File("tree/sub/deeper/c.bin")));

  const TRun all = Vzip("d work.zip '*'");
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(ReadFile(work_.File("work.zip")), std::string("PK\x05\x06") + std::string(18, '\0'))
      << "the last entry deleted leaves the empty archive";
}

} // namespace
} // namespace vorlune::testing
