#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "tests/support/bytes.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace vorlune {
namespace {

using testing::FromHex;
using testing::InteropScript;
using testing::ReadFile;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;

struct Listed {
  std::string name;
  std::uint64_t size, compressedSize, crc, offset;
};

// The entries as Python's zipfile reads them, and the comment.
std::vector<Listed> PythonListing(const std::string& archive, std::string* commentHex = nullptr) {
  std::string output;
  EXPECT_EQ(
      RunCommand("python3 " + InteropScript("zipinfo.py") + " " + ShellQuote(archive), &output), 0);
  std::vector<Listed> entries;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Listed e{};
    std::getline(fields, e.name, '\t');
    if (e.name == "comment") {
      if (commentHex)
        std::getline(fields, *commentHex);
      continue;
    }
    fields >> e.size >> e.compressedSize >> e.crc >> e.offset;
    entries.push_back(e);
  }
  return entries;
}

std::string MakePythonArchive(const TempDir& dir, const std::string& name,
                              const std::string& arguments) {
  std::string path = dir.File(name);
  EXPECT_EQ(RunCommand("python3 " + InteropScript("make_archive.py") + " " + ShellQuote(path) +
                       " " + arguments),
            0);
  return path;
}

// Opens `path` read-only and gives the catalogue manager.
const TVZDirManager& Open(TVZArchiver& archiver, const std::string& path) {
  archiver.SetFileName(platform::Utf8ToWide(path));
  archiver.OpenArchive(OpenModeReadOnly);
  return *archiver.DirManager();
}

std::vector<std::string> Names(const TVZDirManager& manager) {
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < manager.Items.Count(); ++i)
    names.push_back(platform::WideToUtf8(manager.Items.ItemAt(i).Name));
  return names;
}

void ExpectMatchesPython(const TVZDirManager& manager, const std::string& path) {
  std::vector<Listed> expected = PythonListing(path);
  ASSERT_EQ(manager.Items.Count(), static_cast<std::int32_t>(expected.size())) << path;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TDirItem& item = manager.Items.ItemAt(static_cast<std::int32_t>(i));
    EXPECT_EQ(item.UncompressedSize(), expected[i].size) << expected[i].name;
    EXPECT_EQ(item.CompressedSize(), expected[i].compressedSize) << expected[i].name;
    EXPECT_EQ(item.Header.Crc32, expected[i].crc) << expected[i].name;
    EXPECT_EQ(item.LocalHeaderOffset(), expected[i].offset) << expected[i].name;
  }
}

// A small tree with a name that neither 8-bit code page holds.
const char* const UnicodeName = "sub/\xc3\xa9\xe2\x82\xac\xe6\x97\xa5.txt"; // "é€日.txt"

void WriteTree(const TempDir& dir) {
  dir.Write("tree/a.txt", "hello");
  dir.Write("tree/sub/b.bin", std::string(5000, 'b') + "tail");
  dir.Write(std::string("tree/") + UnicodeName, "unicode");
}

TEST(OpeningTest, ArchivesOfEveryPeer) {
  TempDir dir;
  WriteTree(dir);
  const std::string tree = ShellQuote(dir.File("tree"));
  struct Peer {
    const char* name;
    std::string command;
  } peers[] = {
      {"info-zip", "cd " + tree + " && LC_ALL=C.UTF-8 zip -q -r ../peer.zip a.txt sub"},
      {"7-zip", "cd " + tree + " && 7zz a -tzip -bd -bso0 ../peer.zip a.txt sub"},
      {"bsdtar", "cd " + tree + " && LC_ALL=C.UTF-8 bsdtar --format zip -cf ../peer.zip a.txt sub"},
  };
  const std::set<std::string> expected = {"a.txt", "sub/", "sub/b.bin", UnicodeName};
  for (const Peer& peer : peers) {
    std::remove(dir.File("peer.zip").c_str());
    ASSERT_EQ(RunCommand(peer.command), 0) << peer.name;
    TVZArchiver archiver;
    const TVZDirManager& manager = Open(archiver, dir.File("peer.zip"));
    std::vector<std::string> names = Names(manager);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected) << peer.name;
    ExpectMatchesPython(manager, dir.File("peer.zip"));
    EXPECT_EQ(manager.StubSize, 0) << peer.name;
    for (std::int32_t i = 0; i < manager.Items.Count(); ++i) {
      const TDirItem& item = manager.Items.ItemAt(i);
      EXPECT_EQ(item.IsDirectory(), item.Name.back() == u'/') << peer.name;
      EXPECT_EQ(manager.Items.FindName(item.Name), i);
    }
  }
}

TEST(OpeningTest, PythonArchivesWithCommentAndZip64) {
  TempDir dir;
  struct Case {
    const char* label;
    std::string arguments;
  } cases[] = {
      {"comment", "a.txt=hello 'd/\xc3\xa9t\xc3\xa9.txt=x' --comment 'for the record'"},
      {"zip64", "a.txt=hello b.txt=world --zip64"},
      {"stored", "a.txt=hello --stored --comment c"},
  };
  for (const Case& c : cases) {
    std::string path = MakePythonArchive(dir, std::string(c.label) + ".zip", c.arguments);
    TVZArchiver archiver;
    const TVZDirManager& manager = Open(archiver, path);
    ExpectMatchesPython(manager, path);
    std::string commentHex;
    PythonListing(path, &commentHex);
    EXPECT_EQ(testing::ToHex(Bytes(manager.ArchiveComment.begin(), manager.ArchiveComment.end())),
              testing::ToHex(FromHex(commentHex)))
        << c.label;
  }
  TVZArchiver archiver;
  const TVZDirManager& manager = Open(archiver, dir.File("comment.zip"));
  EXPECT_EQ(Names(manager)[1], "d/\xc3\xa9t\xc3\xa9.txt");
  EXPECT_EQ(manager.ArchiveComment, "for the record");
}

TEST(OpeningTest, NewArchiveClosedAtOnceIsTheEmptyEndRecord) {
  TempDir dir;
  TVZArchiver archiver;
  int opened = 0;
  archiver.AfterOpen = [&](TVZBaseArchiver*) { ++opened; };
  archiver.SetFileName(dir.WideFile("new.zip"));
  archiver.OpenArchive(OpenModeCreate);
  EXPECT_TRUE(archiver.Active());
  EXPECT_EQ(opened, 1);
  archiver.CloseArchive();
  EXPECT_FALSE(archiver.Active());
  EXPECT_EQ(ReadFile(dir.File("new.zip")), std::string("PK\x05\x06") + std::string(18, '\0'));
  ExpectMatchesPython(Open(archiver, dir.File("new.zip")), dir.File("new.zip"));
}

TEST(OpeningTest, ArgumentlessOpenChoosesTheMode) {
  TempDir dir;
  TVZArchiver archiver;
  archiver.SetFileName(dir.WideFile("a.zip"));
  archiver.OpenArchive();
  EXPECT_EQ(archiver.OpenMode(), OpenModeCreate) << "a missing archive is created";
  archiver.CloseArchive();
  archiver.OpenArchive();
  EXPECT_EQ(archiver.OpenMode(), OpenModeUpdate);
  {
    TVZArchiver other;
    other.SetFileName(dir.WideFile("a.zip"));
    other.OpenArchive();
    EXPECT_EQ(other.OpenMode(), OpenModeReadOnly) << "somebody else holds it for writing";
  }
  archiver.CloseArchive();
  ASSERT_TRUE(platform::SetFileAttributes(dir.WideFile("a.zip"), platform::faReadOnly));
  archiver.OpenArchive();
  EXPECT_EQ(archiver.OpenMode(), OpenModeReadOnly) << "a read-only file";
}

TEST(OpeningTest, PreconditionErrors) {
  TempDir dir;
  struct Case {
    std::string fileName;
    bool inMemory;
    int mode; // -1: the argument-less open
    TVZNativeError error;
  } cases[] = {
      {dir.File("sub/"), false, OpenModeUpdate, neNoFileName},
      {dir.File("sub/"), false, -1, neNoFileNameToOpen},
      {dir.File("missing.zip"), false, OpenModeUpdate, neArchiveNotFound},
      {dir.File("missing.zip"), false, OpenModeReadOnly, neArchiveNotFound},
      {"", true, OpenModeUpdate, neArchiveNotFound},
  };
  for (const Case& c : cases) {
    TVZArchiver archiver;
    archiver.SetName("Archiver");
    archiver.SetFileName(platform::Utf8ToWide(c.fileName));
    archiver.SetInMemory(c.inMemory);
    try {
      if (c.mode < 0)
        archiver.OpenArchive();
      else
        archiver.OpenArchive(static_cast<std::uint16_t>(c.mode));
      ADD_FAILURE() << c.fileName << " opened";
    } catch (const EVZException& e) {
      EXPECT_EQ(e.NativeError(), c.error) << c.fileName;
    }
    EXPECT_FALSE(archiver.Active());
  }
  TVZArchiver archiver;
  archiver.SetFileName(dir.WideFile("x.zip"));
  try {
    archiver.OpenArchive(OpenModeUpdate);
  } catch (const EVZException& e) {
    EXPECT_STREQ(e.what(), ("File \"" + dir.File("x.zip") +
                            "\" not found - Native error: 00012: No such file or directory")
                               .c_str());
  }
  dir.Write("present.zip", "");
  archiver.SetFileName(dir.WideFile("present.zip"));
  archiver.SetInMemory(true);
  try {
    archiver.OpenArchive(OpenModeUpdate);
    ADD_FAILURE();
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neOnlyNewInMemory);
  }
}

TEST(OpeningTest, InMemoryArchiveMovesToItsFile) {
  TempDir dir;
  TVZArchiver archiver;
  archiver.SetInMemory(true);
  archiver.OpenArchive();
  EXPECT_TRUE(archiver.Active());
  archiver.SetFileName(dir.WideFile("saved.zip"));
  archiver.SetInMemory(false);
  EXPECT_TRUE(archiver.Active());
  EXPECT_EQ(archiver.OpenMode(), OpenModeUpdate);
  archiver.CloseArchive();
  EXPECT_EQ(ReadFile(dir.File("saved.zip")).size(), EndRecordSize);
}

// Offsets of the archive's entries counted from the first local header, as if a stub had
// been put in front without telling the archive.
TEST(OpeningTest, StubInFront) {
  TempDir dir;
  std::string absolute = MakePythonArchive(dir, "absolute.zip", "a.txt=hello d/=  --prefix 40000");
  std::string plain = MakePythonArchive(dir, "plain.zip", "a.txt=hello d/=");
  std::ofstream(dir.File("relative.zip"), std::ios::binary)
      << std::string(40000, 'S') << ReadFile(plain);
  {
    TVZArchiver archiver;
    const TVZDirManager& m = Open(archiver, absolute);
    EXPECT_EQ(m.StubSize, 40000);
    EXPECT_EQ(m.Items.ItemAt(0).LocalHeaderOffset(), 40000u);
  }
  {
    TVZArchiver archiver;
    const TVZDirManager& m = Open(archiver, dir.File("relative.zip"));
    EXPECT_EQ(m.StubSize, 40000);
    EXPECT_EQ(m.Items.ItemAt(0).LocalHeaderOffset(), 40000u) << "raised by the stub";
    EXPECT_EQ(m.Items.ItemAt(1).Name, u"d/");
  }
  std::string empty = MakePythonArchive(dir, "empty.zip", "--prefix 1000");
  TVZArchiver archiver;
  const TVZDirManager& m = Open(archiver, empty);
  EXPECT_EQ(m.Items.Count(), 0);
  EXPECT_EQ(m.StubSize, 1000);
}

TEST(OpeningTest, DamagedEndsOpenThroughTheRebuildOrAreReadPast) {
  TempDir dir;
  std::string good = ReadFile(MakePythonArchive(dir, "good.zip", "a.txt=hello b.txt=world"));
  const std::string cut = good.substr(0, good.find("PK\x01\x02"));
  std::ofstream(dir.File("damaged.zip"), std::ios::binary) << cut;
  {
    TVZArchiver archiver;
    const TVZDirManager& m = Open(archiver, dir.File("damaged.zip"));
    EXPECT_TRUE(m.Rebuilt);
    EXPECT_EQ(Names(m), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(m.Items.ItemAt(1).Header.Crc32, 0x3A771143u);
    EXPECT_EQ(m.Items.ItemAt(1).Header.ExternalAttributes, AttrArchive);
    EXPECT_EQ(m.CentralDirOffset, static_cast<std::int64_t>(cut.size()));
  }
  // A comment length past the end, or bytes behind a whole archive, leave its central
  // directory to be found, as peers do; what is wrong is noted.
  std::string longComment = good;
  longComment[longComment.size() - 2] = 1; // comment length 1, no comment bytes
  struct Case {
    const char* label;
    std::string bytes;
    std::int64_t trailing;
    bool commentCut;
  } cases[] = {{"comment length one too large", longComment, 0, true},
               {"a byte appended", good + "X", 1, false}};
  for (const Case& c : cases) {
    std::ofstream(dir.File("read.zip"), std::ios::binary | std::ios::trunc) << c.bytes;
    TVZArchiver archiver;
    const TVZDirManager& m = Open(archiver, dir.File("read.zip"));
    EXPECT_FALSE(m.Rebuilt) << c.label;
    EXPECT_EQ(Names(m), (std::vector<std::string>{"a.txt", "b.txt"})) << c.label;
    EXPECT_EQ(m.TrailingBytes, c.trailing) << c.label;
    EXPECT_EQ(m.CommentCut, c.commentCut) << c.label;
  }
}

TEST(OpeningTest, EndRecordWhoseCommentReachesTheEndWins) {
  TempDir dir;
  // The comment holds an end record of its own, whose comment length does not fit.
  std::string inner = "PK\x05\x06" + std::string(16, '\0') + std::string("\x05\x00", 2);
  std::string path = dir.File("two.zip");
  ASSERT_EQ(RunCommand("python3 -c " +
                       ShellQuote("import zipfile, sys\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                  "    z.writestr('a.txt', 'hello')\n"
                                  "    z.comment = bytes.fromhex(sys.argv[2])\n") +
                       " " + ShellQuote(path) + " " +
                       ShellQuote(testing::ToHex(Bytes(inner.begin(), inner.end())))),
            0);
  std::string bytes = ReadFile(path);
  ASSERT_GT(bytes.size(), 0u);
  TVZArchiver archiver;
  const TVZDirManager& m = Open(archiver, path);
  EXPECT_EQ(m.ArchiveComment, inner);
  EXPECT_EQ(Names(m), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(m.CentralDirOffset, static_cast<std::int64_t>(bytes.find("PK\x01\x02")));
}

TEST(OpeningTest, EmptyFileIsNoArchive) {
  TempDir dir;
  dir.Write("empty.zip", "");
  TVZArchiver archiver;
  try {
    Open(archiver, dir.File("empty.zip"));
    FAIL();
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neInvalidArchive);
    EXPECT_STREQ(e.what(), "Invalid archive file. - Native error: 00035");
  }
  EXPECT_FALSE(archiver.Active());
  EXPECT_EQ(archiver.DirManager(), nullptr);
}

TEST(OpeningTest, RebuildSkipsImplausibleHeaders) {
  TempDir dir;
  // Three local headers and no directory: a plain file, one whose extra field length is
  // 261, and an empty file.
  auto local = [](const std::string& name, std::uint16_t extraLength, std::uint32_t size) {
    Bytes out;
    TLocalFileHeader h;
    h.VersionNeeded = 20;
    h.CompressedSize = h.UncompressedSize = size;
    h.NameLength = static_cast<std::uint16_t>(name.size());
    h.ExtraLength = extraLength;
    h.EncodeTo(out);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), extraLength + size, 'x');
    return std::string(out.begin(), out.end());
  };
  std::ofstream(dir.File("headers.zip"), std::ios::binary)
      << local("file.txt", 0, 3) << local("skipped.txt", 261, 0) << local("empty", 0, 0);
  TVZArchiver archiver;
  const TVZDirManager& m = Open(archiver, dir.File("headers.zip"));
  EXPECT_EQ(Names(m), (std::vector<std::string>{"file.txt", "empty"}));
  EXPECT_EQ(m.Items.ItemAt(1).Header.ExternalAttributes, AttrArchive)
      << "an empty file: only a name ending in '/' makes a directory";
  EXPECT_EQ(m.Items.ItemAt(0).Header.LocalHeaderOffset, 0u);
}

TEST(OpeningTest, DataDescriptorsFillTheRebuiltItems) {
  TempDir dir;
  dir.Write("tree/a.txt", "hello hello hello");
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.File("tree")) +
                       " && bsdtar --format zip -cf ../dd.zip a.txt"),
            0);
  std::string bytes = ReadFile(dir.File("dd.zip"));
  std::string cut = bytes.substr(0, bytes.find("PK\x01\x02"));
  std::ofstream(dir.File("cut.zip"), std::ios::binary) << cut;
  TVZArchiver full, rebuilt;
  const TDirItem& expected = Open(full, dir.File("dd.zip")).Items.ItemAt(0);
  const TDirItem& item = Open(rebuilt, dir.File("cut.zip")).Items.ItemAt(0);
  EXPECT_TRUE(item.Header.Flag & FlagDataDescriptor);
  EXPECT_EQ(item.Header.Crc32, expected.Header.Crc32);
  EXPECT_EQ(item.Header.CompressedSize, expected.Header.CompressedSize);
  EXPECT_EQ(item.Header.UncompressedSize, 17u);
}

TEST(OpeningTest, Zip64EndRecordsCarryTheCount) {
  TempDir dir;
  std::string path = MakePythonArchive(dir, "many.zip", "--count 65536");
  TVZArchiver archiver;
  const TVZDirManager& m = Open(archiver, path);
  EXPECT_TRUE(m.HasZip64);
  EXPECT_EQ(m.EndRecord.TotalEntries, 0xFFFF);
  ASSERT_EQ(m.Items.Count(), 65536);
  EXPECT_EQ(m.Items.ItemAt(65535).Name, u"e65535");
  EXPECT_EQ(m.Items.FindName(u"E40000"), 40000);
}

// The entries are still there to be recovered; without them the missing record is the error.
TEST(OpeningTest, LocatorWithoutItsRecordIsRebuiltOrError40) {
  TempDir dir;
  std::string bytes = ReadFile(MakePythonArchive(dir, "z.zip", "a.txt=x --count 65536"));
  std::size_t record = bytes.rfind("PK\x06\x06");
  ASSERT_NE(record, std::string::npos);
  bytes[record + 3] = 0x07;
  std::ofstream(dir.File("broken.zip"), std::ios::binary) << bytes;
  {
    TVZArchiver archiver;
    const TVZDirManager& m = Open(archiver, dir.File("broken.zip"));
    EXPECT_TRUE(m.Rebuilt);
    EXPECT_EQ(m.Items.Count(), 65537);
  }
  std::ofstream(dir.File("directory-only.zip"), std::ios::binary)
      << bytes.substr(bytes.find("PK\x01\x02"));
  TVZArchiver archiver;
  try {
    Open(archiver, dir.File("directory-only.zip"));
    FAIL();
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neZip64EndRecordMissing);
  }
}

TEST(OpeningTest, EndRecordClaimingBillionsOfEntriesIsRebuilt) {
  TempDir dir;
  std::string bytes = ReadFile(MakePythonArchive(dir, "a.zip", "a.txt=hello"));
  std::size_t end = bytes.rfind("PK\x05\x06");
  bytes[end + 8] = bytes[end + 9] = bytes[end + 10] = bytes[end + 11] = '\xFE';
  std::ofstream(dir.File("claims.zip"), std::ios::binary) << bytes;
  TVZArchiver archiver;
  const TVZDirManager& m = Open(archiver, dir.File("claims.zip"));
  EXPECT_EQ(Names(m), (std::vector<std::string>{"a.txt"}));
}

} // namespace
} // namespace vorlune
