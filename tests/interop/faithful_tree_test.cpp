// Names, links and modes across tools: a tree archived by vzip comes back the same from every
// peer, and archives made by peers keep every name when vzip adds to them.
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;

const std::string Vzip = ShellQuote(VZIP_PATH);

// What a tree holds at one path: a file's bytes and permissions, a link's target, or a
// directory.
struct TNode {
  char kind; // 'f', 'l' or 'd'
  std::string content;
  unsigned mode = 0;
  bool operator==(const TNode&) const = default;
};
using TTree = std::map<std::string, TNode>;

// `withModes` keeps the permissions of files; `linksAsFiles` describes a link as a file that
// holds its target, as a reader without links would make it.
TTree Scan(const std::string& root, bool withModes, bool linksAsFiles = false) {
  TTree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Lexically: a link must be named by itself, not by where it leads.
    const std::string path = it->path().lexically_relative(root).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status))
      tree[path] = {linksAsFiles ? 'f' : 'l', fs::read_symlink(it->path()).string(), 0};
    else if (fs::is_directory(status))
      tree[path] = {'d', {}, 0};
    else
      tree[path] = {'f', ReadFile(it->path().string()),
                    withModes ? static_cast<unsigned>(status.permissions() & fs::perms::all) : 0u};
  }
  return tree;
}

// Accented and box-drawing names that CP437 holds, Cyrillic, CJK and emoji that it does not;
// a script, a private file, links to a file and to a directory.
void MakeTree(const TempDir& dir) {
  for (const char* name : {"café/a.txt", "Привет/a.txt", "Ответы/a.txt", "日本語.txt",
                           "emoji 😀.txt", "box ╔═╗.txt", "plain.txt"})
    dir.Write(std::string("tree/") + name, std::string("content of ") + name);
  dir.Write("tree/run.sh", "#!/bin/sh\necho run\n");
  dir.Write("tree/secret.txt", "private");
  fs::permissions(dir.File("tree/run.sh"), fs::perms(0755));
  fs::permissions(dir.File("tree/secret.txt"), fs::perms(0600));
  fs::permissions(dir.File("tree/plain.txt"), fs::perms(0644));
  fs::create_symlink("run.sh", dir.File("tree/link to file"));
  fs::create_symlink("café", dir.File("tree/link to dir"));
}

struct TRestorer {
  const char* name;
  std::string extract; // "@A" the archive, "@D" the destination
  bool links;          // gives links back as links
  bool modes;          // gives the Unix permissions back
};

const TRestorer Restorers[] = {
    {"vzip", Vzip + " x -q -y @A -o @D", true, true},
    {"unzip", "unzip -qq @A -d @D", true, true},
    {"7zz", "7zz x -snl -bd -bso0 -y -o@D @A", true, true},
    {"bsdtar", "bsdtar -xf @A -C @D", true, true},
    // Python's zipfile knows neither links nor modes: a link comes back as a file holding its
    // target.
    {"python",
     "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "
     "@A @D",
     false, false},
};

std::string Fill(std::string command, const std::string& archive, const std::string& dir) {
  for (const auto& [mark, value] : {std::pair{"@A", archive}, std::pair{"@D", dir}})
    for (std::size_t at; (at = command.find(mark)) != std::string::npos;)
      command.replace(at, 2, ShellQuote(value));
  return command;
}

// Each path where the trees differ, with what each holds there.
std::string Differences(const TTree& want, const TTree& got) {
  auto describe = [](const TTree& tree, const std::string& path) {
    const auto it = tree.find(path);
    if (it == tree.end())
      return std::string("nothing");
    char mode[16];
    std::snprintf(mode, sizeof mode, " %o", it->second.mode);
    return std::string(1, it->second.kind) + " \"" + it->second.content + "\"" + mode;
  };
  std::set<std::string> paths;
  for (const auto& [path, node] : want)
    paths.insert(path);
  for (const auto& [path, node] : got)
    paths.insert(path);
  std::string text;
  for (const std::string& path : paths)
    if (describe(want, path) != describe(got, path))
      text += "\n  " + path + ": want " + describe(want, path) + ", got " + describe(got, path);
  return text;
}

TEST(FaithfulTreeTest, EveryPeerRestoresNamesLinksAndModes) {
  const TempDir dir;
  MakeTree(dir);
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.File("tree")) + " && umask 022 && " + Vzip +
                       " a -q " + ShellQuote(dir.File("tree.zip")) + " ."),
            0);
  for (const TRestorer& restorer : Restorers) {
    SCOPED_TRACE(restorer.name);
    const std::string out = dir.File(std::string("out-") + restorer.name);
    fs::create_directory(out);
    std::string output;
    ASSERT_EQ(RunCommand("umask 022 && LC_ALL=C.UTF-8 " +
                             Fill(restorer.extract, dir.File("tree.zip"), out) + " 2>&1",
                         &output),
              0)
        << output;
    const TTree want = Scan(dir.File("tree"), restorer.modes, !restorer.links);
    EXPECT_EQ(Differences(want, Scan(out, restorer.modes)), "");
  }
}

struct TMaker {
  const char* name;
  std::string make; // run in the tree: "@A" the archive
};

const TMaker Makers[] = {
    {"zip", "zip -qry @A ."},
    {"7zz", "7zz a -tzip -snl -bd -bso0 @A ."},
    {"bsdtar", "bsdtar --format zip -cf @A *"},
    {"python", "python3 -c 'import sys, zipfile, os\n"
               "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
               "  [z.write(os.path.join(d, f)) for d, _, fs in os.walk(\".\") for f in fs]' @A"},
};

// The names Python's zipfile reads.
std::set<std::string> PythonNames(const std::string& archive) {
  std::string output;
  RunCommand("python3 -c 'import sys, zipfile\n"
             "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n.removeprefix(\"./\"))' " +
                 ShellQuote(archive),
             &output);
  std::set<std::string> names;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    names.insert(line);
  return names;
}

TEST(FaithfulTreeTest, APeersArchiveKeepsEveryNameWhenVzipAddsToIt) {
  const TempDir dir;
  for (const char* name : {"café.txt", "Привет.txt", "日本語.txt"})
    dir.Write(std::string("tree/") + name, name);
  dir.Write("more.txt", "added by vzip");
  for (const TMaker& maker : Makers) {
    SCOPED_TRACE(maker.name);
    const std::string archive = dir.File(std::string(maker.name) + ".zip");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.File("tree")) + " && LC_ALL=C.UTF-8 " +
                         Fill(maker.make, archive, "")),
              0);
    std::set<std::string> names = PythonNames(archive);
    const std::string unchanged = ReadFile(archive);
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.File("tree")) + " && " + Vzip +
                         " a -q --overwrite never " + ShellQuote(archive) + " café.txt"),
              0);
    EXPECT_TRUE(ReadFile(archive) == unchanged) << "an add of nothing new leaves it untouched";
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && " + Vzip + " a -q " +
                         ShellQuote(archive) + " more.txt"),
              0);
    names.insert("more.txt");
    EXPECT_EQ(PythonNames(archive), names) << "Python reads every old name";
    EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(archive) + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(RunCommand("7zz t -bd -bso0 -bse0 " + ShellQuote(archive)), 0);
  }
}

// Programs that carry an archive behind themselves: offsets counted from the start of the
// file (zip -A adjusts them) or from the first entry (the archive just appended).
TEST(FaithfulTreeTest, APrefixedArchiveStaysSoundForPeersAfterAnAdd) {
  const TempDir dir;
  dir.Write("tree/folder/inner.txt", "inner");
  dir.Write("tree/top.txt", "top");
  dir.Write("stub", std::string(5000, 'S'));
  dir.Write("more.txt", "added by vzip");
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.File("tree")) + " && zip -qr ../plain.zip ."), 0);
  for (const bool adjusted : {true, false}) {
    SCOPED_TRACE(adjusted ? "offsets from the file's start" : "offsets from the first entry");
    const std::string archive = dir.File(adjusted ? "adjusted.zip" : "appended.zip");
    ASSERT_EQ(RunCommand("cat " + ShellQuote(dir.File("stub")) + " " +
                         ShellQuote(dir.File("plain.zip")) + " > " + ShellQuote(archive) +
                         (adjusted ? " && zip -qA " + ShellQuote(archive) : "")),
              0);
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && " + Vzip + " a -q " +
                         ShellQuote(archive) + " more.txt"),
              0);
    EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(archive) + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(RunCommand("7zz t -bd -bso0 -bse0 " + ShellQuote(archive)), 0);
    EXPECT_EQ(PythonNames(archive),
              (std::set<std::string>{"folder/", "folder/inner.txt", "top.txt", "more.txt"}));
    EXPECT_EQ(RunCommand("python3 -c 'import sys, zipfile; "
                         "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                         ShellQuote(archive)),
              0);
  }
}

// An empty name, a control character: the archive opens and lists, and only those entries
// are refused when extracting.
TEST(FaithfulTreeTest, NamesThatNameNothingOpenAndAreRefusedOnExtraction) {
  const TempDir dir;
  ASSERT_EQ(RunCommand("python3 -c 'import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                       "  for n in (\"\", \"bell\\x07.txt\", \"ok.txt\"):\n"
                       "    with z.open(zipfile.ZipInfo(n), \"w\") as f: f.write(b\"x\")' " +
                       ShellQuote(dir.File("odd.zip"))),
            0);
  std::string listing;
  EXPECT_EQ(RunCommand(Vzip + " l " + ShellQuote(dir.File("odd.zip")), &listing), 0);
  EXPECT_NE(listing.find("bell\\x07.txt"), std::string::npos) << listing;
  EXPECT_EQ(listing.find('\x07'), std::string::npos) << "no control character reaches the terminal";
  std::string output;
  EXPECT_EQ(RunCommand(Vzip + " x -q -y " + ShellQuote(dir.File("odd.zip")) + " -o " +
                           ShellQuote(dir.File("out")) + " 2>&1",
                       &output),
            1)
      << output;
  EXPECT_EQ(Scan(dir.File("out"), false), (TTree{{"ok.txt", {'f', "x", 0}}}));

  dir.Write("more.txt", "more");
  EXPECT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && " + Vzip + " a -q odd.zip more.txt"),
            0)
      << "an archive with an empty name takes new entries";
  EXPECT_EQ(PythonNames(dir.File("odd.zip")),
            (std::set<std::string>{"", "bell\x07.txt", "ok.txt", "more.txt"}));
}

// Links that the destination holds lead outside it: an entry is never written through one.
TEST(FaithfulTreeTest, ExtractionWritesNothingThroughLinksInTheDestination) {
  const TempDir dir;
  dir.Write("outside/victim.txt", "untouched");
  fs::create_directories(dir.File("dest"));
  fs::create_directory_symlink("../outside", dir.File("dest/evil"));
  fs::create_symlink("../outside/victim.txt", dir.File("dest/victim.txt"));
  fs::create_symlink("../outside/new.txt", dir.File("dest/dangling.txt"));
  ASSERT_EQ(RunCommand("python3 -c 'import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                       "  [z.writestr(n, \"planted\") for n in "
                       "(\"evil/planted.txt\", \"victim.txt\", \"dangling.txt\")]\n"
                       "  i = zipfile.ZipInfo(\"own\"); i.create_system = 3\n"
                       "  i.external_attr = 0o120777 << 16; z.writestr(i, \"../outside\")\n"
                       "  z.writestr(\"x/../own/through-its-own-link.txt\", \"planted\")' " +
                       ShellQuote(dir.File("planted.zip"))),
            0);
  std::string output;
  EXPECT_EQ(RunCommand(Vzip + " x -q -y " + ShellQuote(dir.File("planted.zip")) + " -o " +
                           ShellQuote(dir.File("dest")) + " 2>&1",
                       &output),
            1)
      << output;
  EXPECT_EQ(Scan(dir.File("outside"), false), (TTree{{"victim.txt", {'f', "untouched", 0}}}))
      << "nothing written outside";
  EXPECT_EQ(ReadFile(dir.File("dest/victim.txt")), "planted");
  EXPECT_FALSE(fs::is_symlink(dir.File("dest/victim.txt"))) << "the link is replaced";
  EXPECT_FALSE(fs::is_symlink(dir.File("dest/dangling.txt")));
  EXPECT_NE(output.find("evil"), std::string::npos) << output;
  EXPECT_TRUE(fs::is_symlink(dir.File("dest/own"))) << "the archive's own link is made";
  EXPECT_NE(output.find("through-its-own-link"), std::string::npos) << output;
}

} // namespace
} // namespace vorlune::testing
