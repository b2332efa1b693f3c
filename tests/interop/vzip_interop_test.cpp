// Everything through command lines: archives made by `vzip a` and checked by the peers' own
// tools (Info-ZIP unzip, 7-Zip, Python's zipfile, libarchive's bsdtar), and archives made by
// those tools listed, tested and extracted by `vzip`; the extracted tree is compared with the
// source file by file. A missing tool fails the test.
#include "platform/wide_string.h"
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `command` under a UTF-8 locale, whatever the test's own: peers read and write names on
// the disk in its encoding. Returns standard output and standard error together.
std::string ExpectSucceeds(const std::string& who, const std::string& command) {
  std::string output;
  EXPECT_EQ(RunCommand("LC_ALL=C.UTF-8 " + command + " 2>&1", &output), 0)
      << who << " failed: " << command << "\n"
      << output;
  return output;
}

const std::string Vzip = ShellQuote(VZIP_PATH);

// --- Trees ------------------------------------------------------------------------------------

// ASCII names and one that no code page holds, so that every peer can give back every name:
// that one travels in UTF-8, flagged. Text over two chunks, incompressible
// bytes, nothing, an empty directory, a name for the no-compression mask, and the modes 0640
// and 0755 beside the umask's; each file with a time of its own.
FileList PortableFiles() {
  return {{"notes.txt", Text(3000)},
          {"long.txt", Text(2 * 0x180000 + 5)},
          {"random.bin", Noise(200 * 1024)},
          {"empty", ""},
          {"packed.zip", Text(20000)},
          {"nested/deeper/inner.txt", "inner"},
          {"empty dir/", ""},
          {"日本語/名前.txt", "kanji"},
          {"run.sh", "#!/bin/sh\necho run\n"}};
}

// "é", which CP437 holds: in the code-page form (--code-page-names) unzip and 7-Zip on Linux
// would give it back in a single-byte code page (see written_archive_test.cpp); it stays in
// the trees that vzip extracts.
FileList FilesWithAccents() {
  FileList files = PortableFiles();
  files.push_back({"résumé.txt", "accents"});
  return files;
}

// Zip 3.0 joins a split set (zip -s 0) wrongly when an entry runs over more than two parts,
// its own sets as well as ours: entries that fit in one 64k part pass that defect by.
FileList FilesInParts() {
  FileList files = {{"notes.txt", Text(3000)},
                    {"empty", ""},
                    {"nested/deeper/inner.txt", "inner"},
                    {"empty dir/", ""},
                    {"日本語/名前.txt", "kanji"},
                    {"run.sh", "#!/bin/sh\necho run\n"}};
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"})
    files.push_back({name, Noise(40000)});
  return files;
}

void MakeTree(const std::string& root, const FileList& files) {
  WriteTree(root, files);
  fs::permissions(root + "/notes.txt", fs::perms(0640));
  fs::permissions(root + "/run.sh", fs::perms(0755));
  testing::DateFiles(root);
}

// --- Makers: each runs in the tree and archives all of it -------------------------------------

using Maker = std::function<std::string(const std::string& archive)>;

Maker VzipAdd(const std::string& options) {
  return [=](const std::string& archive) {
    return Vzip + " a -q -y " + options + " " + ShellQuote(archive) + " .";
  };
}

// The password of the encrypted rows; the blank tests the quoting on the way.
const std::string Password = "open sesame";

// vzip with the password from its environment and the cipher `cipher`.
Maker VzipAddEncrypted(const std::string& cipher) {
  return [=](const std::string& archive) {
    return "VZIP_PASSWORD=" + ShellQuote(Password) + " " + VzipAdd("-em " + cipher)(archive);
  };
}

// "`command` ARCHIVE `sources`".
Maker Peer(const std::string& command, const std::string& sources) {
  return [=](const std::string& archive) {
    return command + " " + ShellQuote(archive) + " " + sources;
  };
}

// --- Checkers ---------------------------------------------------------------------------------

// Commands in which "@A" stands for the archive, "@D" for the destination and "@P" for the
// password, all quoted.
std::string Fill(std::string command, const std::string& archive, const std::string& dir = "") {
  for (const auto& [mark, value] :
       {std::pair{"@A", archive}, std::pair{"@D", dir}, std::pair{"@P", Password}})
    for (std::size_t at; (at = command.find(mark)) != std::string::npos;)
      command.replace(at, 2, ShellQuote(value));
  return command;
}

struct Checker {
  const char* Name;
  std::string Test;
  std::string Extract;
  // What the peer gives back of the times and Unix modes written by vzip.
  bool RestoresTimes = true;
  bool RestoresModes = true;
};

// vzip's entries are made on Unix with the Unix mode, which the peers give back.
const Checker Unzip{.Name = "unzip", .Test = "unzip -t @A", .Extract = "unzip -q @A -d @D"};
const Checker SevenZip{.Name = "7zz", .Test = "7zz t @A", .Extract = "7zz x -y -o@D @A"};
const Checker Bsdtar{
    .Name = "bsdtar", .Test = "bsdtar -tf @A", .Extract = "mkdir -p @D && bsdtar -xf @A -C @D"};
// Python's zipfile reads the names (those beyond ASCII are in UTF-8, flagged), but
// extractall() sets neither times nor modes: the files carry the time of extraction.
const Checker Python{
    .Name = "zipfile",
    .Test = "python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip())' @A",
    .Extract =
        "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "
        "@A @D",
    .RestoresTimes = false,
    .RestoresModes = false};
// A split set joined into one archive by Info-ZIP zip, then read by unzip.
const Checker JoinedByZip{.Name = "zip -s 0",
                          .Test = "zip -q -s 0 @A --out @A.joined.zip && unzip -t @A.joined.zip",
                          .Extract = "unzip -q @A.joined.zip -d @D"};
// The archives of the peers are also listed by vzip before they are tested and extracted.
const Checker VzipReads{
    .Name = "vzip", .Test = Vzip + " t -q @A", .Extract = Vzip + " x -q -y -o @D @A"};

// The same with the password. Info-ZIP unzip and Python's zipfile know the classic cipher
// only; bsdtar lists without the password and needs it to extract.
const Checker UnzipWithPassword{
    .Name = "unzip", .Test = "unzip -P @P -t @A", .Extract = "unzip -P @P -q @A -d @D"};
const Checker SevenZipWithPassword{
    .Name = "7zz", .Test = "7zz t -p@P @A", .Extract = "7zz x -y -p@P -o@D @A"};
const Checker BsdtarWithPassword{.Name = "bsdtar",
                                 .Test = "bsdtar -tf @A",
                                 .Extract = "mkdir -p @D && bsdtar --passphrase @P -xf @A -C @D"};
const Checker PythonWithPassword{
    .Name = "zipfile",
    .Test = "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
            "z.setpassword(sys.argv[2].encode()); sys.exit(z.testzip())' @A @P",
    .Extract = "python3 -c 'import sys, zipfile; "
               "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2], pwd=sys.argv[3].encode())' "
               "@A @D @P",
    .RestoresTimes = false,
    .RestoresModes = false};
const Checker VzipReadsWithPassword{.Name = "vzip",
                                    .Test = "VZIP_PASSWORD=@P " + Vzip + " t -q @A",
                                    .Extract = "VZIP_PASSWORD=@P " + Vzip + " x -q -y -o @D @A"};

// Size by name, as `vzip l --json` lists the entries.
std::map<std::string, std::uint64_t> VzipListing(const std::string& archive) {
  const std::string lines = ExpectSucceeds(
      "vzip l",
      Vzip + " l --json " + ShellQuote(archive) + " | python3 -c " +
          ShellQuote("import json, sys\n"
                     "for e in json.load(sys.stdin): print(f\"{e['name']}\\t{e['size']}\")"));
  std::map<std::string, std::uint64_t> sizes;
  std::istringstream stream(lines);
  for (std::string name, size; std::getline(stream, name, '\t') && std::getline(stream, size);)
    sizes[name] = std::stoull(size);
  return sizes;
}

void ExpectListingMatches(const std::string& archive, const TreePaths& tree) {
  const auto listing = VzipListing(archive);
  ExpectSameNames("vzip l", tree, listing);
  for (const auto& [path, where] : tree)
    if (listing.contains(path)) {
      EXPECT_EQ(listing.at(path), path.ends_with('/') ? 0 : fs::file_size(where)) << path;
    }
}

// --- The table --------------------------------------------------------------------------------

struct Row {
  const char* Name;
  FileList (*Files)();
  Maker MadeBy;
  const Checker* CheckedBy;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.Name;
}

const std::string Python3MakeArchive = "python3 " + ShellQuote(InteropScript("make_archive.py"));

const Row Rows[] = {
    {"Mx0ByUnzip", PortableFiles, VzipAdd("-mx 0"), &Unzip},
    {"Mx0By7zz", PortableFiles, VzipAdd("-mx 0"), &SevenZip},
    {"Mx0ByPython", PortableFiles, VzipAdd("-mx 0"), &Python},
    {"Mx0ByBsdtar", PortableFiles, VzipAdd("-mx 0"), &Bsdtar},
    {"Mx9ByUnzip", PortableFiles, VzipAdd("-mx 9"), &Unzip},
    {"Mx9By7zz", PortableFiles, VzipAdd("-mx 9"), &SevenZip},
    {"Mx9ByPython", PortableFiles, VzipAdd("-mx 9"), &Python},
    {"Mx9ByBsdtar", PortableFiles, VzipAdd("-mx 9"), &Bsdtar},
    {"Zip64ByUnzip", PortableFiles, VzipAdd("--zip64 always"), &Unzip},
    {"Zip64By7zz", PortableFiles, VzipAdd("--zip64 always"), &SevenZip},
    {"Zip64ByPython", PortableFiles, VzipAdd("--zip64 always"), &Python},
    {"Zip64ByBsdtar", PortableFiles, VzipAdd("--zip64 always"), &Bsdtar},
    {"NoCompressionMaskByUnzip", PortableFiles, VzipAdd("-n '*.zip'"), &Unzip},
    {"NoCompressionMaskBy7zz", PortableFiles, VzipAdd("-n '*.zip'"), &SevenZip},
    {"NoCompressionMaskByPython", PortableFiles, VzipAdd("-n '*.zip'"), &Python},
    {"NoCompressionMaskByBsdtar", PortableFiles, VzipAdd("-n '*.zip'"), &Bsdtar},
    // Split sets named archive.z01 ... archive.zip. 7-Zip opens ours from the last part and
    // reads the parts before it; parts named archive_001.zip (--advanced-naming) it does not
    // find, as it knows only the .z01 naming.
    {"SplitJoinedByZip", FilesInParts, VzipAdd("-v 64k"), &JoinedByZip},
    {"SplitBy7zz", PortableFiles, VzipAdd("-v 64k"), &SevenZip},
    {"InfoZipSplitByVzip", FilesWithAccents, Peer("zip -qr -s 64k", "."), &VzipReads},
    {"InfoZipByVzip", FilesWithAccents, Peer("zip -qr", "."), &VzipReads},
    {"SevenZipByVzip", FilesWithAccents, Peer("7zz a -tzip", "."), &VzipReads},
    {"PythonByVzip", FilesWithAccents, Peer(Python3MakeArchive, "--tree ."), &VzipReads},
    // bsdtar archives the names it is given, and "." would add the prefix "./".
    {"BsdtarByVzip", FilesWithAccents, Peer("bsdtar --format zip -cf", "*"), &VzipReads},
    {"ZipCryptoByUnzip", PortableFiles, VzipAddEncrypted("zipcrypto"), &UnzipWithPassword},
    {"ZipCryptoBy7zz", PortableFiles, VzipAddEncrypted("zipcrypto"), &SevenZipWithPassword},
    {"ZipCryptoByPython", PortableFiles, VzipAddEncrypted("zipcrypto"), &PythonWithPassword},
    {"ZipCryptoByBsdtar", PortableFiles, VzipAddEncrypted("zipcrypto"), &BsdtarWithPassword},
    {"Aes128By7zz", PortableFiles, VzipAddEncrypted("aes128"), &SevenZipWithPassword},
    {"Aes192By7zz", PortableFiles, VzipAddEncrypted("aes192"), &SevenZipWithPassword},
    {"Aes256By7zz", PortableFiles, VzipAddEncrypted("aes256"), &SevenZipWithPassword},
    {"Aes256ByBsdtar", PortableFiles, VzipAddEncrypted("aes256"), &BsdtarWithPassword},
    {"InfoZipEncryptedByVzip", FilesWithAccents, Peer("zip -qr -P " + ShellQuote(Password), "."),
     &VzipReadsWithPassword},
    {"SevenZipZipCryptoByVzip", FilesWithAccents,
     Peer("7zz a -tzip -mem=ZipCrypto -p" + ShellQuote(Password), "."), &VzipReadsWithPassword},
    {"SevenZipAes128ByVzip", FilesWithAccents,
     Peer("7zz a -tzip -mem=AES128 -p" + ShellQuote(Password), "."), &VzipReadsWithPassword},
    {"SevenZipAes192ByVzip", FilesWithAccents,
     Peer("7zz a -tzip -mem=AES192 -p" + ShellQuote(Password), "."), &VzipReadsWithPassword},
    {"SevenZipAes256ByVzip", FilesWithAccents,
     Peer("7zz a -tzip -mem=AES256 -p" + ShellQuote(Password), "."), &VzipReadsWithPassword},
};

class VzipInteropTest : public ::testing::TestWithParam<Row> {};

TEST_P(VzipInteropTest, ExtractsTheSourceTree) {
  const Row& row = GetParam();
  const Checker& checker = *row.CheckedBy;
  TempDir work;
  const std::string tree = work.File("tree");
  const std::string archive = work.File("archive.zip");
  const std::string extracted = work.File("extracted");
  MakeTree(tree, row.Files());
  const TreePaths source = ListTree(tree);

  ExpectSucceeds("maker", "cd " + ShellQuote(tree) + " && " + row.MadeBy(archive));
  if (std::string_view(checker.Name) == "vzip")
    ExpectListingMatches(archive, source);
  ExpectSucceeds(checker.Name, Fill(checker.Test, archive));
  ExpectSucceeds(checker.Name, Fill(checker.Extract, archive, extracted));

  const TreePaths got = ListTree(extracted);
  ExpectSameTree(checker.Name, source, got);
  if (checker.RestoresTimes)
    ExpectSameTimes(checker.Name, source, got, 2s);
  if (checker.RestoresModes)
    ExpectSameModes(checker.Name, source, got);
}

INSTANTIATE_TEST_SUITE_P(Rows, VzipInteropTest, ::testing::ValuesIn(Rows),
                         [](const auto& info) { return std::string(info.param.Name); });

// A wrong password gets nothing out of our entries in any cipher.
TEST(VzipEncryptionInteropTest, PeersRefuseAWrongPassword) {
  TempDir work;
  MakeTree(work.File("tree"), PortableFiles());
  for (const char* cipher : {"zipcrypto", "aes128", "aes192", "aes256"}) {
    const std::string archive = work.File(std::string(cipher) + ".zip");
    ExpectSucceeds("vzip", "cd " + ShellQuote(work.File("tree")) + " && " +
                               VzipAddEncrypted(cipher)(archive));
    EXPECT_NE(RunCommand("7zz t -pwrong " + ShellQuote(archive) + " >/dev/null 2>&1"), 0) << cipher;
    if (std::string(cipher) == "zipcrypto") {
      EXPECT_NE(RunCommand("unzip -P wrong -t " + ShellQuote(archive) + " >/dev/null 2>&1"), 0);
    }
  }
}

} // namespace
} // namespace vorlune::testing
