// Archives written through AddFiles, tested and extracted by independent ZIP tools: Info-ZIP
// unzip, 7-Zip, Python's zipfile and libarchive's bsdtar. A missing tool fails the test.
#include "archiver/archiver.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace vorlune {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveOptions;
using testing::BuildArchive;
using testing::ExpectSameNames;
using testing::ExpectSameTree;
using testing::FileList;
using testing::ListTree;
using testing::Noise;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;
using testing::Text;
using testing::TreePaths;
using testing::WriteTree;

// --- Peer checks ------------------------------------------------------------------------------

// An entry as Python's zipfile reads it.
struct PythonEntry {
  int Method = -1;
  bool Zip64 = false;
  // Uncompressed offsets at which the deflate stream was flushed to a byte boundary.
  std::vector<std::uint64_t> SyncOffsets;
};
// By name, taken from the Info-ZIP Unicode Path field where there is one.
using PythonEntries = std::map<std::string, PythonEntry>;

PythonEntries ParsePythonEntries(const std::string& listing) {
  PythonEntries entries;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, method, zip64, offsets;
    std::getline(fields, name, '\t');
    std::getline(fields, method, '\t');
    std::getline(fields, zip64, '\t');
    std::getline(fields, offsets);
    PythonEntry& entry = entries[name];
    entry.Method = std::stoi(method);
    entry.Zip64 = zip64 == "1";
    std::istringstream list(offsets);
    for (std::string offset; std::getline(list, offset, ',');)
      entry.SyncOffsets.push_back(std::stoull(offset));
  }
  return entries;
}

// Under a UTF-8 locale, whatever the test's own: peers write names to the disk in its encoding.
std::string ExpectPeerSucceeds(const std::string& peer, const std::string& command) {
  std::string output;
  EXPECT_EQ(RunCommand("LC_ALL=C.UTF-8 " + command + " 2>&1", &output), 0) << peer << " failed:\n"
                                                                           << output;
  return output;
}

// Runs the integrity tests of the four peers; returns the entries as Python's zipfile read them.
PythonEntries ExpectPeersAccept(const std::string& archive) {
  const std::string quoted = ShellQuote(archive);
  ExpectPeerSucceeds("unzip", "unzip -tq " + quoted);
  ExpectPeerSucceeds("7-Zip", "7zz t " + quoted);
  ExpectPeerSucceeds("bsdtar", "bsdtar -tf " + quoted);
  return ParsePythonEntries(ExpectPeerSucceeds(
      "zipfile", "python3 " + ShellQuote(testing::InteropScript("zipentries.py")) + " " + quoted));
}

// --- Tree comparison --------------------------------------------------------------------------

// In the code-page form of names (CodePageNames), unzip and 7-Zip on Linux cannot give back a
// name such as "é.txt" exactly: a name that the name field holds (so no Unicode Path field goes
// with it) comes out in a single-byte code page instead of UTF-8. unzip translates it from CP437 to
// ISO-8859-1, 7-Zip keeps the CP437 bytes. Reading a name that is not UTF-8 in the peer's code page
// compares what the peer can give: the name the archive holds. (An entry "café/" then comes out
// beside the "café/" that a Unicode Path field such as "café/Привет.txt" makes; both read as the
// same directory.)
std::string FromLatin1(const std::string& name) {
  WideString wide;
  for (unsigned char c : name)
    wide += static_cast<char16_t>(c);
  return platform::WideToUtf8(wide);
}

std::string FromOemCodePage(const std::string& name) {
  return platform::WideToUtf8(platform::CodePageToWide(name, platform::CodePage::Oem));
}

void ExpectPeersExtractTree(const std::string& archive, const TreePaths& tree,
                            const TempDir& work) {
  const std::string quoted = ShellQuote(archive);
  const std::string byUnzip = work.File("by-unzip");
  const std::string by7zip = work.File("by-7zip");
  ExpectPeerSucceeds("unzip", "unzip -q " + quoted + " -d " + ShellQuote(byUnzip));
  ExpectSameTree("unzip", tree, ListTree(byUnzip, FromLatin1));
  ExpectPeerSucceeds("7-Zip", "7zz x -y -o" + ShellQuote(by7zip) + " " + quoted);
  ExpectSameTree("7-Zip", tree, ListTree(by7zip, FromOemCodePage));
}

// --- Trees ------------------------------------------------------------------------------------

std::function<void(const std::string&)> Writes(FileList files) {
  return [files = std::move(files)](const std::string& root) { WriteTree(root, files); };
}

// long.txt takes two or three chunks at modes 0 to 6 (0.5 or 1 MiB) and one at mode 9 (1.5 MiB).
FileList MixedFiles() {
  return {{"readme.txt", Text(5000)},
          {"data/noise.bin", Noise(100000)},
          {"data/deeper/long.txt", Text(1200000)},
          {"data/deeper/one.txt", "x"}};
}

// Part of the system's documentation: thousands of real files. Links to files are copied as
// files and links to directories left out, as the archiver treats them. Of names that differ
// only in letter case (libffi8 has Index.html and index.html) the first found is kept: archive
// names compare without regard to case, so the second would replace the first.
void CopyDocumentation(const std::string& root) {
  constexpr std::size_t Packages = 400;
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator("/usr/share/doc"))
    if (entry.is_directory() && !entry.is_symlink())
      packages.push_back(entry.path());
  std::sort(packages.begin(), packages.end());
  packages.resize(std::min(packages.size(), Packages));
  std::set<WideString> copied;
  for (const fs::path& package : packages) {
    for (const auto& entry : fs::recursive_directory_iterator(package)) {
      const fs::path copy = root / entry.path().lexically_relative(package.parent_path());
      if ((entry.is_symlink() && entry.is_directory()) ||
          !copied.insert(platform::WideLowerCase(platform::Utf8ToWide(copy.string()))).second)
        continue;
      fs::create_directories(copy.parent_path());
      if (entry.is_directory())
        fs::create_directory(copy);
      else
        fs::copy_file(entry.path(), copy);
    }
  }
}

// --- Cases ------------------------------------------------------------------------------------

struct Case {
  const char* Name;
  std::function<void(const std::string& root)> MakeTree;
  ArchiveOptions Options;
  std::function<void(const PythonEntries&)> CheckEntries;
};

void ExpectNoCompressionMaskStores(const PythonEntries& entries) {
  EXPECT_EQ(entries.at("packed.zip").Method, 0);
  EXPECT_EQ(entries.at("notes.txt").Method, 8);
}

void ExpectAllZip64(const PythonEntries& entries) {
  for (const auto& [name, entry] : entries)
    EXPECT_TRUE(entry.Zip64) << name;
}

constexpr std::size_t ChunkAtMode9 = 0x180000;

// Chunks are deflated with a sync flush between them and a plain finish at the end.
void ExpectOneFlushBetweenChunks(const PythonEntries& entries) {
  EXPECT_EQ(entries.at("big.txt").SyncOffsets, std::vector<std::uint64_t>{ChunkAtMode9});
}

std::vector<Case> Cases() {
  return {
      {"Stored", Writes(MixedFiles()), {.CompressionMode = 0}, nullptr},
      {"Mode1", Writes(MixedFiles()), {.CompressionMode = 1}, nullptr},
      {"Mode6", Writes(MixedFiles()), {.CompressionMode = 6}, nullptr},
      {"Mode9", Writes(MixedFiles()), {.CompressionMode = 9}, nullptr},
      {"EmptyFilesAndDirectories",
       Writes(
           {{"empty.txt", ""}, {"empty dir/", ""}, {"outer/inner/", ""}, {"outer/also empty", ""}}),
       {},
       nullptr},
      {"TwoChunksAtMode9",
       Writes({{"big.txt", Text(2 * ChunkAtMode9)}}),
       {.CompressionMode = 9},
       ExpectOneFlushBetweenChunks},
      {"NoCompressionMask",
       Writes({{"packed.zip", Text(20000)}, {"notes.txt", Text(20000)}}),
       {.NoCompressionMasks = {u"*.zip"}},
       ExpectNoCompressionMaskStores},
      {"NationalNames",
       Writes({{"with blanks.txt", "blanks"},
               {"dir with blank/é.txt", "e acute"},
               {"café/Привет.txt", Text(300)},
               {"日本語.txt", "kanji"},
               {"Каталог/", ""}}),
       {},
       nullptr},
      {"AlwaysZip64", Writes(MixedFiles()), {.Zip64 = zmAlways}, ExpectAllZip64},
      {"SystemDocumentation", CopyDocumentation, {}, nullptr},
  };
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.Name;
}

class WrittenArchiveTest : public ::testing::TestWithParam<Case> {};

TEST_P(WrittenArchiveTest, PeersAcceptAndExtractTheTree) {
  const Case& c = GetParam();
  TempDir work;
  const std::string tree = work.File("tree");
  const std::string archive = work.File("archive.zip");
  c.MakeTree(tree);

  BuildArchive(tree, archive, c.Options);

  const PythonEntries entries = ExpectPeersAccept(archive);
  const TreePaths source = ListTree(tree);
  ExpectSameNames("zipfile", source, entries);
  ExpectPeersExtractTree(archive, source, work);
  if (c.CheckEntries)
    c.CheckEntries(entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenArchiveTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace vorlune
