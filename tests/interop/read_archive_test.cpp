// Archives made by independent ZIP tools (Info-ZIP zip, 7-Zip, Python's zipfile, libarchive's
// bsdtar) and by this library, extracted here and compared with the tree they were made from.
// A missing tool fails the test.
#include "archiver/archiver.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vorlune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ArchiveOptions;
using testing::InteropScript;
using testing::ListTree;
using testing::ReadFile;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;
using testing::TreePaths;

// --- The tree ---------------------------------------------------------------------------------

// Text, incompressible bytes, nothing, a nested path, a name beyond ASCII, and the modes 0640
// and 0755 beside the umask's; each file with a time of its own.
void MakeSourceTree(const std::string& root) {
  testing::WriteTree(root, {{"notes.txt", testing::Text(3000)},
                            {"random.bin", testing::Noise(200 * 1024)},
                            {"empty", ""},
                            {"nested/deeper/inner.txt", "inner"},
                            {"résumé.txt", "accents"},
                            {"run.sh", "#!/bin/sh\necho run\n"}});
  fs::permissions(root + "/notes.txt", fs::perms(0640));
  fs::permissions(root + "/run.sh", fs::perms(0755));
  testing::DateFiles(root);
}

// --- Extracting -------------------------------------------------------------------------------

// Failures reported through OnProcessFileFailure, as "NativeError name".
using Failures = std::vector<std::string>;

// Extracts every entry of `archive` below `destination`, ignoring the entries that fail.
Failures ExtractAll(const std::string& archive, const std::string& destination,
                    bool extractCorrupted = false) {
  Failures failures;
  TVZArchiver archiver;
  archiver.SetFileName(platform::Utf8ToWide(archive));
  archiver.SetExtractCorruptedFiles(extractCorrupted);
  archiver.OnProcessFileFailure = [&failures](TVZBaseArchiver*, const WideString& name,
                                              TVZProcessOperation, std::int32_t native,
                                              std::int32_t, const WideString&, TVZAction& action) {
    failures.push_back(std::to_string(native) + " " + platform::WideToUtf8(name));
    action = fxaIgnore;
  };
  archiver.OpenArchive(OpenModeReadOnly);
  archiver.SetBaseDir(platform::Utf8ToWide(destination));
  archiver.ExtractFiles(u"*.*", archiver.Options().SearchAttr, u"");
  archiver.CloseArchive();
  return failures;
}

// --- Makers of archives -----------------------------------------------------------------------

// Makes `archive` from the tree below `tree`.
using ArchiveMaker = std::function<void(const std::string& tree, const std::string& archive)>;

// Runs "`command` ARCHIVE `sources`" inside the tree. Under a UTF-8 locale, whatever the test's
// own: peers read the names on the disk in its encoding.
ArchiveMaker Peer(const std::string& command, const std::string& sources) {
  return [=](const std::string& tree, const std::string& archive) {
    std::string output;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(tree) + " && LC_ALL=C.UTF-8 " + command + " " +
                             ShellQuote(archive) + " " + sources + " 2>&1",
                         &output),
              0)
        << command << " failed:\n"
        << output;
  };
}

// Python's zipfile stores the mode and time of each file as ZipInfo.from_file reads them.
ArchiveMaker Python(const std::string& options) {
  return Peer("python3 " + ShellQuote(InteropScript("make_archive.py")), "--tree . " + options);
}

ArchiveMaker Ours(const ArchiveOptions& options) {
  return [=](const std::string& tree, const std::string& archive) {
    testing::BuildArchive(tree, archive, options);
  };
}

// --- Cases ------------------------------------------------------------------------------------

// Every maker stores the Unix mode of each file: with the 0x8000 marker (7-Zip, this library)
// or as made on a Unix host (the others). Each stores "résumé.txt" so that it reads back
// exactly: Info-ZIP zip as raw UTF-8 bytes from a Unix host, this library in the OEM code page
// with its Unicode name field, the others with the UTF-8 flag.
struct Case {
  const char* Name;
  ArchiveMaker Make;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.Name;
}

const Case Cases[] = {
    {"InfoZipStored", Peer("zip -qr -0", ".")},
    {"InfoZipDeflated", Peer("zip -qr", ".")},
    {"InfoZipDataDescriptors", Peer("zip -qr -fd", ".")},
    {"SevenZip", Peer("7zz a -tzip -mm=Deflate", ".")},
    {"PythonStored", Python("--stored")},
    {"PythonDeflated", Python("")},
    {"PythonWithComment", Python("--comment 'made by zipfile'")},
    {"PythonZip64", Python("--zip64")},
    // Deflated entries with data descriptors: bsdtar writes as it reads, without seeking back.
    {"Bsdtar", Peer("bsdtar --format zip -cf", "*")},
    {"OursStored", Ours({.CompressionMode = 0})},
    {"OursMode6", Ours({.CompressionMode = 6})},
    {"OursMode9", Ours({.CompressionMode = 9})},
    {"OursAlwaysZip64", Ours({.Zip64 = zmAlways})},
};

class ReadArchiveTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReadArchiveTest, ExtractsTheSourceTree) {
  const Case& c = GetParam();
  TempDir work;
  const std::string tree = work.File("tree");
  const std::string archive = work.File("archive.zip");
  const std::string extracted = work.File("extracted");
  MakeSourceTree(tree);
  ASSERT_NO_FATAL_FAILURE(c.Make(tree, archive));

  EXPECT_EQ(ExtractAll(archive, extracted), Failures{});

  const TreePaths want = ListTree(tree);
  const TreePaths got = ListTree(extracted);
  testing::ExpectSameTree(c.Name, want, got);
  testing::ExpectSameTimes(c.Name, want, got, 2s);
  testing::ExpectSameModes(c.Name, want, got);
}

INSTANTIATE_TEST_SUITE_P(Makers, ReadArchiveTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A stored entry whose data disagrees with its CRC-32, in the local header and the central
// directory alike, so that no reader can take the other record's word for it.
TEST(DamagedPeerArchiveTest, WrongCrcFailsUnlessCorruptedFilesAreKept) {
  TempDir work;
  const std::string archive = work.File("damaged.zip");
  ASSERT_EQ(RunCommand("python3 " + ShellQuote(InteropScript("make_archive.py")) + " " +
                       ShellQuote(archive) + " 'data.txt=the whole data' --stored"),
            0);
  std::string bytes = ReadFile(archive);
  bytes[bytes.find("PK\x03\x04") + 14] ^= 0x01; // the CRC-32 field of the local header
  bytes[bytes.find("PK\x01\x02") + 16] ^= 0x01; // and of the central header
  work.Write("damaged.zip", bytes);

  EXPECT_EQ(ExtractAll(archive, work.File("strict")), Failures{"8 data.txt"});
  EXPECT_FALSE(fs::exists(work.File("strict/data.txt")));

  EXPECT_EQ(ExtractAll(archive, work.File("kept"), true), Failures{});
  EXPECT_EQ(ReadFile(work.File("kept/data.txt")), "the whole data");
}

} // namespace
} // namespace vorlune
