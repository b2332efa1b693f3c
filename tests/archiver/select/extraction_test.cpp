#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "platform/filesystem.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/extraction_fixture.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vorlune {
namespace {

using testing::AddTree;
using testing::ReadFile;
using testing::TempDir;
namespace fs = std::filesystem;
using testing::AllAttributes;
using testing::TreeOf;
using ExtractionTest = testing::ExtractionFixture;

TEST_F(ExtractionTest, TreeComesBackWithTimesAndPermissions) {
  Extract();
  EXPECT_EQ(TreeOf(dir.File("out")), (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}));
  EXPECT_EQ(ReadFile(dir.File("out/a.txt")), "alpha");
  EXPECT_EQ(ReadFile(dir.File("out/sub/b.txt")), std::string(5000, 'b'));
  auto seconds = [](const std::string& p) {
    return std::chrono::duration_cast<std::chrono::seconds>(
               fs::last_write_time(p).time_since_epoch())
        .count();
  };
  EXPECT_LE(std::abs(seconds(dir.File("out/a.txt")) - seconds(dir.File("src/a.txt"))), 2);
#ifdef _WIN32
  // Windows keeps only the owner's missing write permission, as the read-only attribute.
  EXPECT_EQ(fs::status(dir.File("out/sub/b.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
#else
  EXPECT_EQ(fs::status(dir.File("out/sub/b.txt")).permissions(),
            fs::perms::owner_read | fs::perms::group_read);
#endif
}

TEST_F(ExtractionTest, WithoutDirectoriesEveryFileLandsInTheBase) {
  reader.Options().CreateDirs = false;
  fs::create_directory(dir.File("out"));
  Extract();
  EXPECT_EQ(TreeOf(dir.File("out")), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(ExtractionTest, ExistingFilesByOptions) {
  struct Case {
    TVZOverwriteMode mode;
    bool replaceReadOnly;
    bool readOnly;
    bool replaced;
  } cases[] = {
      {omAlways, true, false, true},   {omAlways, true, true, true},
      {omAlways, false, true, false},  {omNever, true, false, false},
      {omIfNewer, true, false, false}, // the same time as the entry
      {omIfOlder, true, false, false},
  };
  for (const Case& c : cases) {
    Extract("a.txt");
    dir.Write("out/a.txt", "local");
    fs::last_write_time(dir.File("out/a.txt"), fs::last_write_time(dir.File("src/a.txt")));
    if (c.readOnly)
      platform::SetFileAttributes(dir.WideFile("out/a.txt"), platform::faReadOnly);
    reader.Options().OverwriteMode = c.mode;
    reader.Options().ReplaceReadOnly = c.replaceReadOnly;
    Extract("a.txt");
    EXPECT_EQ(ReadFile(dir.File("out/a.txt")), c.replaced ? "alpha" : "local")
        << c.mode << c.replaceReadOnly << c.readOnly;
    platform::SetFileAttributes(dir.WideFile("out/a.txt"), 0);
  }
}

TEST_F(ExtractionTest, EventsOfARun) {
  std::vector<std::string> events;
  reader.OnOverallProgress = [&](TVZBaseArchiver*, double p, TVZProcessOperation op,
                                 TVZProgressPhase phase, bool&) {
    EXPECT_EQ(op, poExtract);
    if (phase != ppProcess)
      events.push_back("overall " + std::to_string(static_cast<int>(p)));
  };
  reader.OnFileProgress = [&](TVZBaseArchiver*, const WideString& name, double p,
                              TVZProcessOperation, TVZProgressPhase phase, bool&) {
    if (phase != ppProcess)
      events.push_back(platform::WideToUtf8(name) + " " + std::to_string(static_cast<int>(p)));
  };
  reader.OnConfirmProcessFile = [](TVZBaseArchiver*, const WideString& name, TVZProcessOperation,
                                   bool& confirm) { confirm = name != u"sub/b.txt"; };
  Extract();
  EXPECT_EQ(events, (std::vector<std::string>{"overall 0", "a.txt 0", "a.txt 100", "sub/ 0",
                                              "sub/ 100", "overall 100"}));
  EXPECT_FALSE(fs::exists(dir.File("out/sub/b.txt"))) << "declined";

  events.clear();
  Extract("*.nothing");
  EXPECT_EQ(events, (std::vector<std::string>{"overall 0", "overall 100"}));
}

TEST_F(ExtractionTest, DamagedEntriesFailAndLeaveNoFile) {
  std::string bytes = ReadFile(dir.File("a.zip"));
  std::size_t central = bytes.find("PK\x01\x02");
  bytes[central + 16] ^= 0x01; // the CRC-32 of the first entry in the directory
  std::ofstream(dir.File("bad.zip"), std::ios::binary) << bytes;
  Open(dir.File("bad.zip"));
  CollectFailures();
  Extract();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].substr(0, 2), std::to_string(neEntryDataInvalid) + " ");
  EXPECT_EQ(TreeOf(dir.File("out")).size(), 2u) << "the damaged file is gone, the others stay";

  testing::RemoveTree(dir.File("out"));
  reader.SetExtractCorruptedFiles(true);
  failures.clear();
  Extract();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(TreeOf(dir.File("out")).size(), 3u) << "kept with its whole data";
}

TEST_F(ExtractionTest, AFullPathFromAHandlerIsHonoured) {
  reader.OnExtractFile = [this](TVZBaseArchiver*, WideString& name, std::uint32_t&,
                                const std::string&) {
    if (name == u"a.txt")
      name = dir.WideFile("elsewhere/a.txt");
  };
  Extract("a.txt");
  EXPECT_EQ(ReadFile(dir.File("elsewhere/a.txt")), "alpha");
}

TEST_F(ExtractionTest, WithoutABaseTheCurrentDirectoryStays) {
  const fs::path previous = fs::current_path();
  fs::create_directory(dir.File("cwd"));
  fs::current_path(dir.File("cwd"));
  reader.SetBaseDir(u"");
  Extract("a.txt");
  fs::current_path(dir.File("src"));
  Extract("a.txt");
  fs::current_path(previous);
  EXPECT_EQ(ReadFile(dir.File("cwd/a.txt")), "alpha");
  EXPECT_EQ(reader.EffectiveBaseDir(), dir.WideFile("cwd")) << "kept from the first run";
}

TEST_F(ExtractionTest, StoredAndMultiChunkEntries) {
  std::string random(3 << 20, '\0');
  unsigned seed = 1;
  for (char& c : random)
    c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  dir.Write("big/stored.bin", random.substr(0, 70000));
  dir.Write("big/random.bin", random);
  TVZArchiver writer;
  writer.SetFileName(dir.WideFile("big.zip"));
  writer.SetCompressionMode(1);
  writer.SetNoCompressionMasks({u"stored.bin"});
  writer.OpenArchive(OpenModeCreate);
  AddTree(writer, dir.File("big"));
  writer.CloseArchive();

  Open(dir.File("big.zip"));
  int storedPieces = 0;
  reader.OnFileProgress = [&](TVZBaseArchiver*, const WideString& name, double, TVZProcessOperation,
                              TVZProgressPhase phase, bool&) {
    storedPieces += phase == ppProcess && name == u"stored.bin";
  };
  Extract();
  EXPECT_EQ(storedPieces, 2) << "65,535 and 4,465 bytes";
  EXPECT_EQ(ReadFile(dir.File("out/stored.bin")), random.substr(0, 70000));
  EXPECT_EQ(ReadFile(dir.File("out/random.bin")), random);
}

#ifndef _WIN32
// Another process swaps a directory of the destination for a link to a folder outside: before
// the walk down to a file, the walk refuses the link; between the walk and the write, the
// file still goes to the directory that was walked. Nothing is ever written outside.
TEST_F(ExtractionTest, ADirectorySwappedForALinkNeverLeadsOutside) {
  enum TWhen { BeforeTheWalk, AfterTheWalk };
  for (const TWhen when : {BeforeTheWalk, AfterTheWalk}) {
    SCOPED_TRACE(when == BeforeTheWalk ? "before the walk" : "after the walk");
    for (const char* path : {"out", "outside"})
      testing::RemoveTree(dir.File(path));
    fs::create_directory(dir.File("outside"));
    reader.OnFileProgress = nullptr;
    reader.OnConfirmOverwrite = nullptr;
    reader.Options().OverwriteMode = omAlways;
    Extract();

    auto swap = [this] {
      fs::rename(dir.File("out/sub"), dir.File("out/moved"));
      fs::create_directory_symlink("../outside", dir.File("out/sub"));
    };
    reader.OnFileProgress = [&](TVZBaseArchiver*, const WideString& name, double,
                                TVZProcessOperation, TVZProgressPhase phase, bool&) {
      if (when == BeforeTheWalk && phase == ppStart && name == u"sub/b.txt")
        swap();
    };
    // Asked once the walk has reached the file's directory, just before the file is written.
    reader.Options().OverwriteMode = omPrompt;
    reader.OnConfirmOverwrite = [&](TVZBaseArchiver*, const WideString&, WideString&,
                                    bool& confirm) {
      if (when == AfterTheWalk)
        swap();
      confirm = true;
    };
    CollectFailures();
    fs::remove(dir.File("out/sub/b.txt"));
    dir.Write("out/sub/b.txt", "local");
    Extract("sub/b.txt");

    EXPECT_TRUE(TreeOf(dir.File("outside")).empty()) << "nothing written outside";
    if (when == BeforeTheWalk) {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0], std::to_string(neCannotCreateFile) + " sub/b.txt");
      EXPECT_EQ(ReadFile(dir.File("out/moved/b.txt")), "local");
    } else {
      EXPECT_TRUE(failures.empty());
      EXPECT_TRUE(ReadFile(dir.File("out/moved/b.txt")) == std::string(5000, 'b'))
          << "the file goes to the directory that was walked";
    }
  }
}
#endif

TEST_F(ExtractionTest, CancelDeletesThePartFileAndPreconditions) {
  reader.OnFileProgress = [](TVZBaseArchiver*, const WideString&, double, TVZProcessOperation,
                             TVZProgressPhase phase, bool& cancel) { cancel = phase == ppProcess; };
  Extract();
  EXPECT_TRUE(TreeOf(dir.File("out")).empty()) << "the file being written is deleted";

  TVZArchiver closed;
  EXPECT_THROW(closed.ExtractFiles(u"*.*", AllAttributes, u""), EVZException);
  reader.CloseArchive();
  reader.OpenArchive();
  reader.BeginUpdate();
  try {
    Extract();
    FAIL();
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neUpdatePending);
  }
}

} // namespace
} // namespace vorlune
