#include "platform/directory_handle.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vorlune::platform {
namespace {

using vorlune::testing::ReadFile;
using vorlune::testing::ScopedEnvironment;
using vorlune::testing::TempDir;

WideString Wide(std::string_view text) {
  return Utf8ToWide(text);
}

// Every name a search finds, in the order it finds them.
std::vector<std::string> FindAll(const WideString& mask, std::uint32_t attributes) {
  std::vector<std::string> names;
  TFileFinder finder;
  TSearchRec rec;
  for (bool found = finder.FindFirst(mask, attributes, rec); found; found = finder.FindNext(rec))
    names.push_back(WideToUtf8(rec.Name));
  return names;
}

std::set<std::string> FindSet(const WideString& mask, std::uint32_t attributes) {
  std::vector<std::string> names = FindAll(mask, attributes);
  return {names.begin(), names.end()};
}

TEST(FileAttributesTest, DerivesWindowsBitsFromStat) {
  TempDir dir;
  std::string readOnly = dir.Write("ro.txt", "abc");
  chmod(readOnly.c_str(), 0444);
  dir.Write(".hidden", "");
  dir.Write("sub/x", "");

  struct Case {
    const char* name;
    std::uint32_t attributes;
  };
  const Case cases[] = {
      {"ro.txt", faArchive | faReadOnly},
      {".hidden", faArchive | faHidden},
      {"sub", faDirectory},
      {"sub/", faDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileAttributes(dir.WideFile(c.name)), c.attributes);
  }
  EXPECT_EQ(FileAttributes(dir.WideFile("missing")), faInvalid);
  EXPECT_EQ(FileAttributes(Wide(dir.Path() + ".")), faDirectory);

  std::optional<TFileInfo> info = GetFileInfo(Wide(readOnly));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Mode, S_IFREG | 0444u);
  EXPECT_EQ(info->Size, 3);
  EXPECT_EQ(ExternalAttributes(info->Attr, info->Mode),
            ((S_IFREG | 0444u) << 16) | UnixModeMarker | faArchive | faReadOnly);
  EXPECT_FALSE(GetFileInfo(dir.WideFile("missing")));
}

TEST(FileAttributesTest, TellsFilesFromDirectories) {
  TempDir dir;
  dir.Write("sub/file", "");
  EXPECT_TRUE(FileExists(dir.WideFile("sub/file")));
  EXPECT_FALSE(FileExists(dir.WideFile("sub")));
  EXPECT_TRUE(DirectoryExists(dir.WideFile("sub")));
  EXPECT_FALSE(DirectoryExists(dir.WideFile("sub/file")));
  EXPECT_FALSE(FileExists(dir.WideFile("missing")));
  EXPECT_FALSE(DirectoryExists(dir.WideFile("missing")));
}

TEST(FileAttributesTest, SetsReadOnlyTimeAndMode) {
  TempDir dir;
  WideString file = Wide(dir.Write("f", ""));
  ASSERT_TRUE(SetFileMode(file, 0664));

  ASSERT_TRUE(SetFileAttributes(file, faReadOnly | faArchive));
  EXPECT_EQ(GetFileInfo(file)->Mode & 07777, 0444u);
  ASSERT_TRUE(SetFileAttributes(file, faArchive));
  EXPECT_EQ(GetFileInfo(file)->Mode & 07777, 0644u);

  ASSERT_TRUE(SetFileLastWriteTime(file, 1'000'000'000));
  EXPECT_EQ(GetFileInfo(file)->LastWriteTime, 1'000'000'000);
  EXPECT_FALSE(SetFileLastWriteTime(dir.WideFile("missing"), 0));
  EXPECT_FALSE(SetFileAttributes(dir.WideFile("missing"), 0));
}

class FileFinderTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"a.txt", "B.TXT", "ab.txt", "c.dat", "noext", ".hidden"})
      dir_.Write(name, "");
    CreateDir(dir_.WideFile("sub"));
  }
  WideString Mask(const char* pattern) const { return dir_.WideFile(pattern); }

  TempDir dir_;
};

TEST_F(FileFinderTest, MatchesMasksWithoutRegardToCase) {
  struct Case {
    const char* mask;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"*", {"a.txt", "B.TXT", "ab.txt", "c.dat", "noext"}},
      {"*.*", {"a.txt", "B.TXT", "ab.txt", "c.dat", "noext"}},
      {"*.txt", {"a.txt", "B.TXT", "ab.txt"}},
      {"?.txt", {"a.txt", "B.TXT"}},
      {"a*t", {"a.txt", "ab.txt"}},
      {"AB.TXT", {"ab.txt"}},
      {"*.zip", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(FindSet(Mask(c.mask), faArchive | faReadOnly), c.names);
  }
}

TEST_F(FileFinderTest, SkipsHiddenAndDirectoriesUnlessRequested) {
  const std::set<std::string> files = {"a.txt", "B.TXT", "ab.txt", "c.dat", "noext"};
  auto with = [&](std::set<std::string> extra) {
    extra.insert(files.begin(), files.end());
    return extra;
  };
  struct Case {
    const char* name;
    std::uint32_t attributes;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"plain", 0, files},
      {"hidden", faHidden, with({".hidden"})},
      {"directories", faDirectory, with({".", "..", "sub"})},
      {"any", faAnyFile, with({".", "..", "sub", ".hidden"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindSet(Mask("*"), c.attributes), c.names);
  }
}

TEST_F(FileFinderTest, ReportsDotsFirstAndFillsTheRecord) {
  std::vector<std::string> names = FindAll(Mask("*"), faDirectory);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], ".");
  EXPECT_EQ(names[1], "..");
  EXPECT_EQ(FindAll(Mask("*.txt"), faDirectory).size(), 3u);

  dir_.Write("sized", "12345");
  SetFileLastWriteTime(Mask("sized"), 1'234'567);
  TFileFinder finder;
  TSearchRec rec;
  ASSERT_TRUE(finder.FindFirst(Mask("SIZED"), 0, rec));
  EXPECT_EQ(rec.Name, u"sized");
  EXPECT_EQ(rec.Attr, faArchive);
  EXPECT_EQ(rec.Size, 5);
  EXPECT_EQ(rec.LastWriteTime, 1'234'567);
  EXPECT_FALSE(finder.FindNext(rec));
  EXPECT_FALSE(finder.FindNext(rec));
}

TEST_F(FileFinderTest, FailsOnDirectoryThatCannotBeRead) {
  TFileFinder finder;
  TSearchRec rec;
  EXPECT_FALSE(finder.FindFirst(Mask("missing/*"), faAnyFile, rec));
  EXPECT_FALSE(finder.FindFirst(Mask("a.txt/*"), faAnyFile, rec));
  // The finder starts over after a failed search.
  EXPECT_TRUE(finder.FindFirst(Mask("c.dat"), faAnyFile, rec));
  finder.FindClose();
  EXPECT_FALSE(finder.FindNext(rec));
}

TEST(FileSystemTest, ForceDirectoriesCreatesEveryParent) {
  TempDir dir;
  EXPECT_TRUE(ForceDirectories(dir.WideFile("a/b/c/")));
  EXPECT_TRUE(DirectoryExists(dir.WideFile("a/b/c")));
  EXPECT_TRUE(ForceDirectories(dir.WideFile("a/b")));
  dir.Write("file", "");
  EXPECT_FALSE(ForceDirectories(dir.WideFile("file/d")));
  EXPECT_FALSE(ForceDirectories(u""));
}

// The same, saying which level could not be made and why.
TEST(FileSystemTest, MakeDirectoriesSaysWhichLevelFailsAndWhy) {
  TempDir dir;
  MakeDirectories(dir.WideFile("a/b/c/"));
  EXPECT_TRUE(DirectoryExists(dir.WideFile("a/b/c")));
  MakeDirectories(dir.WideFile("a/b"));
  dir.Write("a/file", "");
  try {
    MakeDirectories(dir.WideFile("a/file/d/e"));
    ADD_FAILURE() << "a directory was made below a file";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorNumber(), ENOTDIR);
    EXPECT_EQ(e.Path(), dir.File("a/file"));
  }
  EXPECT_FALSE(DirectoryExists(dir.WideFile("a/file/d")));
}

TEST(FileSystemTest, RenameDoesNotReplaceTarget) {
  TempDir dir;
  WideString source = Wide(dir.Write("source", "one"));
  WideString target = Wide(dir.Write("target", "two"));
  EXPECT_FALSE(RenameFile(source, target));
  EXPECT_EQ(ReadFile(dir.File("source")), "one");
  EXPECT_EQ(ReadFile(dir.File("target")), "two");

  EXPECT_TRUE(RenameFile(source, dir.WideFile("moved")));
  EXPECT_FALSE(FileExists(source));
  EXPECT_EQ(ReadFile(dir.File("moved")), "one");
}

// The rename that may only make a new name: whatever stands at it stays, and a file still
// open by its writer moves.
TEST(FileSystemTest, RenameNewInADirectoryNeverReplaces) {
  TempDir dir;
  dir.Write("file", "two");
  MakeDirectories(dir.WideFile("folder/"));
  const TDirectoryHandle here = TDirectoryHandle::Open(Wide(dir.Path()));
  ASSERT_TRUE(here.Valid());
  std::unique_ptr<TFileStream> written = here.CreateTempFile();
  written->WriteBuffer("one", 3);
  const WideString hidden = ExtractFileName(written->FileName());
  for (const char* taken : {"file", "folder"}) {
    SCOPED_TRACE(taken);
    EXPECT_FALSE(here.RenameNew(hidden, Wide(taken)));
    EXPECT_TRUE(FileExists(written->FileName()));
  }
  EXPECT_EQ(ReadFile(dir.File("file")), "two");
  EXPECT_TRUE(DirectoryExists(dir.WideFile("folder")));
  EXPECT_TRUE(here.RenameNew(hidden, u"new"));
  written.reset();
  EXPECT_EQ(ReadFile(dir.File("new")), "one");
  EXPECT_FALSE(FileExists(dir.WideFile(WideToUtf8(hidden))));
}

TEST(FileSystemTest, DeletesFilesAndRemovesDirectories) {
  TempDir dir;
  WideString file = Wide(dir.Write("sub/file", ""));
  EXPECT_FALSE(DeleteFile(dir.WideFile("sub")));
  EXPECT_FALSE(RemoveDir(dir.WideFile("sub")));
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_TRUE(RemoveDir(dir.WideFile("sub")));
  EXPECT_FALSE(DirectoryExists(dir.WideFile("sub")));
}

TEST(FileSystemTest, TempFilesAreNewAndDistinct) {
  TempDir dir;
  WideString first = CreateTempFile(Wide(dir.Path()), u"FC");
  WideString second = CreateTempFile(ExcludeTrailingPathDelimiter(Wide(dir.Path())), u"FC");
  EXPECT_NE(first, second);
  for (const WideString& path : {first, second}) {
    EXPECT_EQ(ExtractFilePath(path), Wide(dir.Path()));
    EXPECT_EQ(ExtractFileName(path).substr(0, 2), u"FC");
    EXPECT_GT(ExtractFileName(path).size(), 2u);
    EXPECT_EQ(GetFileInfo(path)->Size, 0);
  }
  EXPECT_THROW(CreateTempFile(dir.WideFile("missing"), u"FC"), EOSError);
}

TEST(FileSystemTest, TempDirectoryComesFromEnvironment) {
  TempDir dir;
#ifdef _WIN32
  const char* variable = "TMP";
#else
  const char* variable = "TMPDIR";
#endif
  {
    ScopedEnvironment tmpdir(variable, dir.Path().c_str());
    EXPECT_EQ(ExcludeTrailingPathDelimiter(SystemTempDir()),
              ExcludeTrailingPathDelimiter(Wide(dir.Path())));
    EXPECT_EQ(ExtractFilePath(CreateTempFile(u"", u"FC")), Wide(dir.Path()));
  }
#ifndef _WIN32
  ScopedEnvironment empty("TMPDIR", "");
  EXPECT_EQ(SystemTempDir(), u"/tmp");
#endif
}

TEST(FileSystemTest, DiskFreeOfDirectoryOrFile) {
  TempDir dir;
  EXPECT_GT(DiskFree(Wide(dir.Path())), 0);
  EXPECT_GT(DiskFree(dir.WideFile("not-yet-written.zip")), 0);
  EXPECT_EQ(DiskFree(dir.WideFile("missing/file")), -1);
}

TEST(FileSystemTest, DiskFreeProbeCanBeReplaced) {
  TempDir dir;
  SetDiskFreeProbe([](const WideString& path) { return path == u"/media/disk/a.zip" ? 70000 : 1; });
  EXPECT_EQ(DiskFree(u"/media/disk/a.zip"), 70000);
  EXPECT_EQ(DiskFree(Wide(dir.Path())), 1);
  SetDiskFreeProbe({});
  EXPECT_GT(DiskFree(Wide(dir.Path())), 1);
}

TEST(FileSystemTest, RemovableDriveProbeCanBeReplaced) {
  TempDir dir;
  SetRemovableDriveProbe([](const WideString& path) { return path == u"/media/stick/a.zip"; });
  EXPECT_TRUE(IsRemovableDrive(u"/media/stick/a.zip"));
  EXPECT_FALSE(IsRemovableDrive(Wide(dir.Path())));
  SetRemovableDriveProbe({});
  SetFloppyDriveProbe([](const WideString& path) { return path == u"/media/floppy/a.zip"; });
  EXPECT_TRUE(IsFloppyDrive(u"/media/floppy/a.zip"));
  EXPECT_TRUE(IsRemovableDrive(u"/media/floppy/a.zip")) << "a floppy is removable";
  SetFloppyDriveProbe({});

  // The temporary directory of the test machines lies on a fixed disk.
  EXPECT_FALSE(IsRemovableDrive(Wide(dir.Path())));
  EXPECT_FALSE(IsFloppyDrive(Wide(dir.Path())));
  EXPECT_FALSE(IsRemovableDrive(dir.WideFile("missing/deeper/file")));
}

TEST(FileSystemTest, ExistingFileNameIgnoresLetterCaseWhenTheExactNameIsMissing) {
  TempDir dir;
  dir.Write("data.Z01", "1");
  dir.Write("data.z02", "2");
  dir.Write("DATA.Z02", "2");
  ForceDirectories(dir.WideFile("data.z03"));
  struct Case {
    const char* wanted;
    const char* found;
  } cases[] = {{"data.z01", "data.Z01"},
               {"data.z02", "data.z02"},
               {"Data.Z02", "DATA.Z02"}, // the first in name order
               {"data.z03", "data.z03"}, // a directory is no file
               {"data.z04", "data.z04"}};
  for (const Case& c : cases) {
#ifdef _WIN32
    // Names that differ in case only name one file here, found by the exact name.
    EXPECT_TRUE(SameTextWide(ExistingFileName(dir.WideFile(c.wanted)), dir.WideFile(c.found)))
        << c.wanted;
#else
    EXPECT_EQ(ExistingFileName(dir.WideFile(c.wanted)), dir.WideFile(c.found)) << c.wanted;
#endif
  }
}

} // namespace
} // namespace vorlune::platform
