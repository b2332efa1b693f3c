// The client table: archives that vzip makes, or that another tool made and `vzip a` added to
// (rows), read by every ZIP client that can read them (columns). Each client names the entries
// and reads every entry's bytes; what it gives back must be the tree the archive was made of,
// name for name and byte for byte. A missing client fails the row.
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;

const std::string Vzip = ShellQuote(VZIP_PATH);
const std::string Password = "pass word";
const std::string Entries = "python3 " + ShellQuote(InteropScript("client_entries.py"));

// Where the Java and Go readers are built, kept between runs.
std::string BuildDir(const std::string& name) {
  return std::string(INTEROP_BUILD_DIR) + "/" + name;
}

// --- Clients ----------------------------------------------------------------------------------

// A command that prints the entries as client_entries.py does, or that extracts them into @D;
// "@A" stands for the archive, "@D" for an empty directory and "@P" for the password, all
// quoted.
struct Client {
  const char* Name;
  std::string Command;
  bool Extracts = false;
  bool ReadsAes = false;
  // Gives the files the times that the archive holds.
  bool RestoresTimes = false;
};

std::string GoEnvironment() {
  return "GOCACHE=" + ShellQuote(BuildDir("go-cache")) +
         " GOPATH=" + ShellQuote(BuildDir("go-path")) + " GOENV=off GOPROXY=off GOTOOLCHAIN=local ";
}

const std::vector<Client>& Clients() {
  static const std::vector<Client> clients = {
      {"vzip", "VZIP_PASSWORD=@P " + Vzip + " x -q -o @D @A", true, true, true},
      {"ziptool", Entries + " ziptool @A @P", false, true},
      {"7zz", "7zz x -y -p@P -o@D @A", true, true, true},
      {"unzip", "unzip -q @A -d @D", true, false, true},
      {"bsdtar", "bsdtar -xf @A -C @D", true, false, true},
      {"zipfile", Entries + " zipfile @A"},
      {"java ZipFile", "java -cp " + ShellQuote(BuildDir("java")) + " ZipEntries file @A"},
      {"java ZipInputStream", "java -cp " + ShellQuote(BuildDir("java")) + " ZipEntries stream @A"},
      {"jar", "cd @D && jar xf @A", true},
      {"go archive/zip",
       GoEnvironment() + "go run " + ShellQuote(InteropScript("zip_entries.go")) + " @A"},
  };
  return clients;
}

std::string Fill(std::string command, const std::string& archive, const std::string& dir) {
  for (const auto& [mark, value] :
       {std::pair{"@A", archive}, std::pair{"@D", dir}, std::pair{"@P", Password}})
    for (std::size_t at; (at = command.find(mark)) != std::string::npos;)
      command.replace(at, 2, ShellQuote(value));
  return command;
}

// --- What a client gives back -------------------------------------------------------------------

// Name to SHA-256 ("" for a directory), with every folder that a name implies: readers that
// list entries see only the folders stored as such, extracting ones see them all.
using Listing = std::map<std::string, std::string>;

Listing ParseListing(const std::string& text) {
  Listing listing;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    listing[name] = tab == std::string::npos ? "" : line.substr(tab + 1);
    for (auto slash = name.rfind('/', name.size() - 2); slash != std::string::npos && slash > 0;
         slash = name.rfind('/', slash - 1))
      listing[name.substr(0, slash + 1)] = "";
  }
  return listing;
}

Listing ParseTimes(const std::string& text) {
  Listing listing;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    listing[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
  return listing;
}

std::string Describe(const Listing& listing) {
  std::string text;
  for (const auto& [name, digest] : listing)
    text += "  " + name + (digest.empty() ? "" : " " + digest.substr(0, 12)) + "\n";
  return text;
}

// --- Rows -------------------------------------------------------------------------------------

// What a row compares.
enum class Kind {
  Contents,        // names and bytes
  TimesAcrossZones // the files' times, archived under Europe/Berlin and extracted under UTC
};

// How a row's archive comes about.
enum class Making {
  Vzip,          // vzip a of the whole tree
  JarThenVzip,   // jar cf of the tree, then vzip a of the added files
  LibzipThenVzip // ziptool adds the tree's files AES-256-encrypted, then vzip a of the added files
};

struct Row {
  const char* Name;
  Kind Compared = Kind::Contents;
  FileList Files;
  // Links and their targets, beside the files; none leads out of its folder, which 7-Zip
  // refuses to make.
  std::vector<std::pair<std::string, std::string>> Links = {};
  std::string Options = ""; // of vzip a
  bool Aes = false;
  Making Made = Making::Vzip;
  // Added by `vzip a` to an archive that another tool made.
  FileList Added = {};
};

FileList AesSizes() {
  return {{"zero", ""},
          {"nineteen.txt", std::string(19, 'n')},
          {"twenty.txt", std::string(20, 't')},
          {"two-thousand.bin", Noise(2000)}};
}

std::vector<Row> Rows() {
  return {
      {.Name = "times across time zones",
       .Compared = Kind::TimesAcrossZones,
       .Files = {{"notes.txt", Text(3000)}, {"sub/inner.txt", "inner"}}},
      {.Name = "accented names",
       .Files = {{"caf\u00e9/r\u00e9sum\u00e9.txt", Text(3000)},
                 {"\u00fcber/Gr\u00fc\u00dfe.txt", "ü"},
                 {"ma\u00f1ana.txt", Text(40)}}},
      {.Name = "CJK names",
       .Files = {{"\u65e5\u672c\u8a9e/\u540d\u524d.txt", "kanji"},
                 {"\u4e2d\u6587.txt", Text(5000)},
                 {"\ud55c\uad6d\uc5b4/", ""}}},
      {.Name = "emoji names",
       .Files = {{"\U0001F600.txt", "smile"}, {"\U0001F4C1 folder/\U0001F4C4.txt", Text(700)}}},
      {.Name = "folders and links",
       .Files = {{"notes.txt", Text(3000)},
                 {"empty dir/", ""},
                 {"nested/deeper/inner.txt", "inner"},
                 {"nested/empty/", ""}},
       .Links = {{"link to notes", "notes.txt"}, {"nested/deeper/again", "inner.txt"}}},
      {.Name = "stored where deflate does not help",
       .Files = {{"eight.txt", "abcdefgh"}, {"noise.bin", Noise(1'500'000)}}},
      {.Name = "AES-128", .Files = AesSizes(), .Options = "-em aes128", .Aes = true},
      {.Name = "AES-192", .Files = AesSizes(), .Options = "-em aes192", .Aes = true},
      {.Name = "AES-256", .Files = AesSizes(), .Options = "-em aes256", .Aes = true},
      {.Name = "jar updated by vzip a",
       .Files = {{"com/example/Main.class", Noise(300)}, {"readme.txt", Text(900)}},
       .Made = Making::JarThenVzip,
       .Added = {{"r\u00e9sum\u00e9.txt", "accents"}}},
      {.Name = "libzip AES archive updated by vzip a",
       .Files = {{"short.txt", "libzip short"}, {"long.txt", "libzip entry of more than twenty"}},
       .Options = "-em aes256",
       .Aes = true,
       .Made = Making::LibzipThenVzip,
       .Added = {{"added.txt", Text(100)}, {"tiny.txt", "tiny"}}},
  };
}

std::string RowLabel(const ::testing::TestParamInfo<Row>& info) {
  std::string label;
  for (char c : std::string(info.param.Name))
    label += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return label;
}

// Runs `command` under a UTF-8 locale; a failure fails the test with the command's output.
void Run(const std::string& command) {
  std::string output;
  ASSERT_EQ(RunCommand("LC_ALL=C.UTF-8 " + command + " 2>&1", &output), 0) << command << "\n"
                                                                           << output;
}

std::string VzipAdd(const Row& row, const std::string& archive, const std::string& what) {
  return (row.Aes ? "VZIP_PASSWORD=" + ShellQuote(Password) + " " : std::string()) + Vzip +
         " a -q -y " + row.Options + " " + ShellQuote(archive) + " " + what;
}

// Makes the row's archive from `tree` (and `added`); what the clients must give back is then
// in `expected`.
void MakeArchive(const Row& row, const TempDir& work, const std::string& archive) {
  const std::string tree = work.File("tree");
  const std::string added = work.File("added");
  WriteTree(tree, row.Files);
  for (const auto& [link, target] : row.Links)
    fs::create_symlink(target, tree + "/" + link);
  WriteTree(added, row.Added);
  DateFiles(tree);
  switch (row.Made) {
  case Making::Vzip:
    Run("cd " + ShellQuote(tree) + " && TZ=Europe/Berlin " + VzipAdd(row, archive, "."));
    return;
  case Making::JarThenVzip:
    // The manifest that jar writes joins the tree, as the clients read it back.
    Run("jar cf " + ShellQuote(archive) + " -C " + ShellQuote(tree) + " . && unzip -q " +
        ShellQuote(archive) + " 'META-INF/*' -d " + ShellQuote(tree));
    break;
  case Making::LibzipThenVzip: {
    std::string command = "ziptool -n " + ShellQuote(archive);
    int index = 0;
    for (const auto& [name, content] : row.Files)
      command += " add " + ShellQuote(name) + " " + ShellQuote(content) + " set_file_encryption " +
                 std::to_string(index++) + " AES-256 " + ShellQuote(Password);
    Run(command);
    break;
  }
  }
  Run("cd " + ShellQuote(added) + " && " + VzipAdd(row, archive, "."));
}

// Every file of the tree and of the added files as client_entries.py lists a tree, or their
// times.
Listing ExpectedListing(const Row& row, const TempDir& work) {
  const char* mode = row.Compared == Kind::Contents ? " tree " : " times ";
  std::string text;
  for (const char* part : {"tree", "added"}) {
    std::string partText;
    if (RunCommand(Entries + mode + ShellQuote(work.File(part)), &partText) != 0)
      ADD_FAILURE() << "cannot list " << part;
    text += partText;
  }
  return row.Compared == Kind::Contents ? ParseListing(text) : ParseTimes(text);
}

class ClientTable : public ::testing::TestWithParam<Row> {
protected:
  // The Java reader, compiled once into the build tree.
  static void SetUpTestSuite() {
    fs::create_directories(BuildDir("java"));
    std::string output;
    if (RunCommand("javac -d " + ShellQuote(BuildDir("java")) + " " +
                       ShellQuote(InteropScript("ZipEntries.java")) + " 2>&1",
                   &output) != 0)
      FAIL() << "javac failed:\n" << output;
  }
};

TEST_P(ClientTable, EveryClientGivesBackTheTree) {
  const Row& row = GetParam();
  const TempDir work;
  const std::string archive = work.File("archive.zip");
  ASSERT_NO_FATAL_FAILURE(MakeArchive(row, work, archive));
  const bool times = row.Compared == Kind::TimesAcrossZones;
  // The DOS time of an entry is local time: only a time in UTC beside it crosses zones.
  if (times && RunCommand(Entries + " extended-times " + ShellQuote(archive)) != 0)
    GTEST_SKIP() << "entries carry no time in UTC";
  const Listing expected = ExpectedListing(row, work);
  ASSERT_FALSE(expected.empty());

  for (const Client& client : Clients()) {
    if ((row.Aes && !client.ReadsAes) || (times && !client.RestoresTimes))
      continue;
    SCOPED_TRACE(client.Name);
    const std::string dir = work.File(std::string("by ") + client.Name);
    fs::create_directories(dir);
    std::string output;
    std::string command = Fill(client.Command, archive, dir);
    if (client.Extracts)
      command += " >/dev/null && " + Entries + (times ? " times " : " tree ") + ShellQuote(dir);
    ASSERT_EQ(RunCommand("export LC_ALL=C.UTF-8 TZ=UTC; " + command + " 2>&1", &output), 0)
        << client.Name << " failed: " << command << "\n"
        << output;
    const Listing given = times ? ParseTimes(output) : ParseListing(output);
    EXPECT_EQ(given, expected) << client.Name << " gave\n"
                               << Describe(given) << "instead of\n"
                               << Describe(expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientTable, ::testing::ValuesIn(Rows()), RowLabel);

} // namespace
} // namespace vorlune::testing
