#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>

namespace vorlune {
namespace {

using testing::CatalogueNames;
using testing::TempDir;
using Names = std::vector<std::string>;

constexpr std::int32_t AllAttributes = 10431;

// Queues with AddFiles inside an outer batch, so that nothing is written and the queued
// items can be looked at; the batch is cancelled afterwards.
class DiskSearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Write("data/a.txt", "a");
    dir.Write("data/sub/b.txt", "b");
    archiver.SetFileName(dir.WideFile("out.zip"));
    archiver.OpenArchive(OpenModeCreate);
    baseDir = dir.WideFile("data");
  }

  Names Queue(const std::string& mask, std::int32_t attributes = AllAttributes,
              const WideString& exclusion = u"") {
    archiver.BeginUpdate();
    archiver.SetBaseDir(baseDir);
    archiver.AddFiles(platform::Utf8ToWide(mask), attributes, exclusion);
    Names names = CatalogueNames(archiver);
    queued = archiver.DirManager()->Items.Count() > 0
                 ? archiver.DirManager()->Items.GetItem(archiver.DirManager()->Items.Count() - 1)
                 : TDirItem{};
    archiver.CancelUpdate();
    return names;
  }

  TempDir dir;
  TVZArchiver archiver;
  WideString baseDir; // what Queue sets as BaseDir
  TDirItem queued;    // the last item queued by Queue
};

TEST_F(DiskSearchTest, DirectoryBackupQueuesFilesThenSubdirectoriesDepthFirst) {
  dir.Write("data/sub/deeper/c.txt", "c");
  dir.Write("data/z.txt", "z");
  Names names = Queue(dir.File("data/*.*"));
  ASSERT_EQ(names.size(), 6u);
  // Files of a directory come before its subdirectories, each subdirectory right before its
  // own content; the order among files is the file system's.
  auto at = [&](const std::string& n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  EXPECT_LT(at("a.txt"), at("sub/"));
  EXPECT_LT(at("z.txt"), at("sub/"));
  EXPECT_LT(at("sub/"), at("sub/b.txt"));
  EXPECT_LT(at("sub/b.txt"), at("sub/deeper/"));
  EXPECT_LT(at("sub/deeper/"), at("sub/deeper/c.txt"));
}

TEST_F(DiskSearchTest, SelectionByMaskAttributesAndRecursion) {
  dir.Write("data/.hidden", "h");
  dir.Write("data/readme", "r");
  dir.Write("data/sub/deep/c.txt", "c");
  dir.Write("data/sub/deep/d.dat", "d");
  struct Case {
    const char* mask;
    std::int32_t attributes;
    bool recurse;
    Names expected;
  } cases[] = {
      {"data/a.txt", AllAttributes, true, {"a.txt"}}, // a single file: no walk
      {"data/*.txt", AllAttributes, false, {"a.txt"}},
      {"data/*.txt", AllAttributes, true, {"a.txt", "sub/b.txt", "sub/deep/c.txt"}},
      {"data/*.*",
       AllAttributes & ~platform::faHidden,
       false,
       {"a.txt", "readme", "sub/", "sub/b.txt", "sub/deep/", "sub/deep/c.txt", "sub/deep/d.dat"}},
      {"data/*.*", 0x27, false, {".hidden", "a.txt", "readme"}}, // no directory bit
      {"data/*.*", 0x21, false, {"a.txt", "readme"}},            // no hidden bit
      // Into directories without taking them, hidden files left out at every depth.
      {"data/*.*",
       0x21,
       true,
       {"a.txt", "readme", "sub/b.txt", "sub/deep/c.txt", "sub/deep/d.dat"}},
      {"data/*",
       0x27,
       true,
       {".hidden", "a.txt", "readme", "sub/b.txt", "sub/deep/c.txt", "sub/deep/d.dat"}},
      {"data/sub", AllAttributes, true, {"sub/"}}, // a directory by name
  };
  for (const Case& c : cases) {
    archiver.Options().Recurse = c.recurse;
    Names names = Queue(dir.File(c.mask), c.attributes);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected) << c.mask << " " << c.attributes << " " << c.recurse;
  }
}

// A folder reaches the search as the user or a settings file wrote it, as BaseDir and in the
// mask: every directory below it is queued at any depth, empty ones too, however it is written.
TEST_F(DiskSearchTest, EveryDirectoryBelowIsQueuedHoweverTheFolderIsWritten) {
  dir.Write("data/sub/cache/d.txt", "d");
  std::filesystem::create_directories(dir.File("data/sub/empty"));
  std::filesystem::create_directories(dir.File("data/e1/e2/e3"));
  const Names expected = {"a.txt",     "e1/",        "e1/e2/",          "e1/e2/e3/", "sub/",
                          "sub/b.txt", "sub/cache/", "sub/cache/d.txt", "sub/empty/"};
  for (const char* folder : {"data", "/data", "./data", "data/", "data/.", "data/../data"}) {
    const std::string written = dir.Path() + folder;
    baseDir = platform::Utf8ToWide(written);
    for (const std::string& mask : {written + "/*.*", std::string("*.*")}) {
      Names names = Queue(mask);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, expected) << mask << " below " << written;
    }
  }

  // An excluded directory stays out with its content, at any depth, in either form.
  const std::string written = dir.Path() + "/data";
  baseDir = platform::Utf8ToWide(written);
  struct Case {
    std::string exclusion;
    Names left;
  } cases[] = {
      {dir.File("data/sub/cache"), {"sub/cache/", "sub/cache/d.txt"}},
      {written + "/sub/cache", {"sub/cache/", "sub/cache/d.txt"}},
      {dir.File("data/e1/e2"), {"e1/e2/", "e1/e2/e3/"}},
      {written + "/./e1/e2", {"e1/e2/", "e1/e2/e3/"}},
      {dir.File("data/e1"), {"e1/", "e1/e2/", "e1/e2/e3/"}},
      {written + "/e1", {"e1/", "e1/e2/", "e1/e2/e3/"}},
  };
  for (const Case& c : cases) {
    Names names = Queue(written + "/*.*", AllAttributes, platform::Utf8ToWide(c.exclusion));
    std::sort(names.begin(), names.end());
    Names rest;
    std::set_difference(expected.begin(), expected.end(), c.left.begin(), c.left.end(),
                        std::back_inserter(rest));
    EXPECT_EQ(names, rest) << c.exclusion;
  }
}

TEST_F(DiskSearchTest, TheArchiveNeverAddsItself) {
  archiver.CloseArchive();
  archiver.SetFileName(dir.WideFile("data/backup.zip"));
  archiver.OpenArchive(OpenModeCreate);
  EXPECT_EQ(Queue(dir.File("data/*.txt"), AllAttributes), (Names{"a.txt", "sub/b.txt"}));
  Names names = Queue(dir.File("data/*.*"));
  EXPECT_EQ(std::count(names.begin(), names.end(), "backup.zip"), 0);
}

TEST_F(DiskSearchTest, ExclusionAndNoCompressionMasks) {
  dir.Write("data/x.tmp", "t");
  dir.Write("data/tmpdir/y.txt", "y");
  dir.Write("data/sub/packed.zip", "zip");
  Names names = Queue(dir.File("data/*.*"), AllAttributes, u"*.tmp");
  EXPECT_EQ(std::count(names.begin(), names.end(), "x.tmp"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "tmpdir/"), 1) << "*.tmp spares directories";
  names = Queue(dir.File("data/*.*"), AllAttributes, u"tmp*");
  EXPECT_EQ(std::count(names.begin(), names.end(), "tmpdir/y.txt"), 0) << "tmp* takes directories";

  archiver.SetNoCompressionMasks({u"*.zip"});
  Queue(dir.File("data/sub/packed.zip"));
  EXPECT_EQ(queued.Header.Method, MethodStored);
  EXPECT_EQ(queued.EntryCompressionMode, 0);
  Queue(dir.File("data/a.txt"));
  EXPECT_EQ(queued.Header.Method, MethodDeflate);
}

TEST_F(DiskSearchTest, SizesThatNeedZip64) {
  struct Case {
    std::uint64_t size;
    TZip64Mode mode;
    bool zip64;
  } cases[] = {
      {4294967295u, zmAuto, true},
      {4294967294u, zmAuto, true}, // incompressible data could reach the marker
      {100000, zmAuto, false},
      {100000, zmAlways, true},
  };
  for (const Case& c : cases) {
    {
      platform::TFileStream file(dir.WideFile("data/big.bin"), platform::fmCreate);
      file.SetSize(static_cast<std::int64_t>(c.size)); // sparse
    }
    archiver.SetZip64Mode(c.mode);
    Queue(dir.File("data/big.bin"));
    EXPECT_EQ(queued.NeedsZip64, c.zip64) << c.size;
    EXPECT_EQ(queued.UncompressedSize(), c.size);
  }
  std::filesystem::remove(dir.File("data/big.bin"));
}

TEST_F(DiskSearchTest, ExistingNamesByOverwriteMode) {
  archiver.SetBaseDir(dir.WideFile("data"));
  archiver.AddFiles(dir.WideFile("data/a.txt"), AllAttributes, u"");
  const std::uint16_t date = archiver.DirManager()->Items.ItemAt(0).Header.Date;
  auto replaced = [&](TVZOverwriteMode mode) {
    archiver.Options().OverwriteMode = mode;
    archiver.BeginUpdate();
    archiver.AddFiles(dir.WideFile("data/a.txt"), AllAttributes, u"");
    const TDirItem item = archiver.DirManager()->Items.ItemAt(0);
    archiver.CancelUpdate();
    EXPECT_EQ(archiver.DirManager()->Items.Count(), 1);
    return item.Pending && item.Operation == poUpdate;
  };
  EXPECT_TRUE(replaced(omAlways));
  EXPECT_FALSE(replaced(omNever));
  EXPECT_FALSE(replaced(omIfNewer)) << "same stamp";
  EXPECT_FALSE(replaced(omIfOlder)) << "same stamp";
  std::filesystem::last_write_time(dir.File("data/a.txt"),
                                   std::filesystem::last_write_time(dir.File("data/a.txt")) +
                                       std::chrono::hours(24 * 40));
  EXPECT_TRUE(replaced(omIfNewer));
  EXPECT_FALSE(replaced(omIfOlder));
  EXPECT_EQ(archiver.DirManager()->Items.ItemAt(0).Header.Date, date);
}

// On Windows such names name one file.
#ifndef _WIN32
TEST_F(DiskSearchTest, NamesDifferingInCaseAreDifferentFiles) {
  dir.Write("data/A.TXT", "upper");
  Names names = Queue(dir.File("data/*.TXT"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"A.TXT", "a.txt", "sub/b.txt"}));
  EXPECT_EQ(archiver.DirManager()->Items.FindName(u"a.TXT"), -1) << "the batch was cancelled";
}
#endif

TEST_F(DiskSearchTest, EventsRenameAndDecline) {
  archiver.OnStoreFile = [](TVZBaseArchiver*, WideString& name, std::uint32_t&,
                            std::string& comment, const WideString&) {
    if (name == u"a.txt")
      name = u"renamed/first.txt";
    comment = "noted";
  };
  archiver.OnConfirmProcessFile = [](TVZBaseArchiver*, const WideString& path,
                                     TVZProcessOperation op, bool& confirm) {
    EXPECT_EQ(op, poAdd);
    confirm = !path.ends_with(u"sub/"); // a declined directory is still searched
  };
  Names names = Queue(dir.File("data/*.*"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"renamed/first.txt", "sub/b.txt"}));
  EXPECT_EQ(queued.Comment, "noted");
  EXPECT_EQ(queued.Header.CommentLength, 5);
}

TEST_F(DiskSearchTest, LinksAreKeptAsLinksOrFollowedToFilesOnly) {
  std::error_code unsupported;
  std::filesystem::create_symlink(dir.File("data/a.txt"), dir.File("data/link.txt"), unsupported);
#ifdef _WIN32
  if (unsupported)
    GTEST_SKIP() << "this system makes no symbolic links here: " << unsupported.message();
#else
  ASSERT_FALSE(unsupported) << unsupported.message();
#endif
  std::filesystem::create_directory_symlink(dir.File("data"), dir.File("data/sub/loop"));
  std::filesystem::create_symlink(dir.File("missing"), dir.File("data/dangling"));

  Names names = Queue(dir.File("data/*.*"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"a.txt", "dangling", "link.txt", "sub/", "sub/b.txt", "sub/loop"}))
      << "every link as a link, the loop never entered";
  Queue(dir.File("data/link*"));
  EXPECT_TRUE(queued.IsSymbolicLink());
  EXPECT_EQ(queued.UncompressedSize(), dir.File("data/a.txt").size()) << "the target is the data";
  Queue(dir.File("data/link.txt"));
  EXPECT_FALSE(queued.IsSymbolicLink()) << "a file named on its own is taken for its content";
  EXPECT_EQ(queued.UncompressedSize(), 1u);

  archiver.OpenArchive(OpenModeCreate);
  archiver.Options().FollowLinks = true;
  names = Queue(dir.File("data/*.*"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"a.txt", "link.txt", "sub/", "sub/b.txt"}))
      << "followed: the file's content; a loop or nowhere is left out";
  EXPECT_EQ(queued.Header.UncompressedSize, 1u);
}

TEST_F(DiskSearchTest, QueuedItemHeader) {
  archiver.SetPassword("");
  Queue(dir.File("data/a.txt"));
  const TCentralDirHeader& h = queued.Header;
  EXPECT_EQ(queued.Source().SourceFileName, dir.WideFile("data/a.txt"));
  EXPECT_EQ(queued.Operation, poAdd);
  EXPECT_EQ(h.VersionMadeBy, HostUnixByte | VersionOem) << "made on Unix, with its mode";
  EXPECT_EQ(h.Crc32, 0xFFFFFFFFu);
  EXPECT_EQ(h.ExternalAttributes & 0xFFFF, AttrArchive | platform::UnixModeMarker);
  EXPECT_EQ(h.ExternalAttributes >> 16 & 0170000, 0100000u) << "the Unix mode rides along";
  EXPECT_EQ(queued.EntryCompressionMode, 1);

  Queue(dir.File("data/sub"));
  EXPECT_EQ(queued.Header.Flag, FlagDirectory);
  EXPECT_EQ(queued.Header.Method, MethodStored);
  EXPECT_EQ(queued.Header.Crc32, 0u);
  EXPECT_TRUE(queued.IsDirectory());
}

TEST_F(DiskSearchTest, EffectiveBaseDirectoryIsPutBack) {
  archiver.OnStoreFile = [](TVZBaseArchiver*, WideString&, std::uint32_t&, std::string&,
                            const WideString&) { throw std::runtime_error("handler failed"); };
  EXPECT_THROW(Queue(dir.File("data/*.*")), std::runtime_error);
  EXPECT_TRUE(archiver.EffectiveBaseDir().empty());
  EXPECT_EQ(archiver.UpdateCount(), 0) << "the batch was given up";
}

} // namespace
} // namespace vorlune
