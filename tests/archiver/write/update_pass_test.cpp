#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace vorlune {
namespace {

using testing::AddTree;
using testing::ArchiveNames;
using testing::CatalogueNames;
using testing::ReadFile;
using testing::TempDir;

// The files in `dir`, by name.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

class UpdatePassTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Write("src/a.txt", "alpha alpha alpha");
    dir.Write("src/b.txt", std::string(20000, 'b'));
    dir.Write("src/c.txt", "charlie");
    std::filesystem::create_directory(dir.File("temp"));
    archiver.SetTempDir(dir.WideFile("temp"));
    archiver.SetFileName(dir.WideFile("out.zip"));
    archiver.SetZip64Mode(zmAuto);
  }

  // An archive of the three source files, closed again.
  void MakeArchive() {
    archiver.OpenArchive(OpenModeCreate);
    AddTree(archiver, dir.File("src"));
    archiver.CloseArchive();
  }

  // The local record of `name` (header, name, extra fields, data) in the archive file.
  std::string LocalRecord(const std::string& name) {
    TVZArchiver reader;
    reader.SetFileName(dir.WideFile("out.zip"));
    reader.OpenArchive(OpenModeReadOnly);
    const TVZDirArray& items = reader.DirManager()->Items;
    const TDirItem& item = items.ItemAt(items.FindName(platform::Utf8ToWide(name)));
    std::string bytes = ReadFile(dir.File("out.zip"));
    std::size_t offset = item.LocalHeaderOffset();
    std::size_t length = 30 + LoadLE16(reinterpret_cast<const std::uint8_t*>(&bytes[offset + 26])) +
                         LoadLE16(reinterpret_cast<const std::uint8_t*>(&bytes[offset + 28])) +
                         item.CompressedSize();
    return bytes.substr(offset, length);
  }

  TempDir dir;
  TVZArchiver archiver;
};

TEST_F(UpdatePassTest, NewArchiveHoldsRecordsInOrderAndNothingSaved) {
  std::vector<std::string> seenInTemp;
  archiver.OnFileProgress = [&](TVZBaseArchiver*, const WideString&, double, TVZProcessOperation,
                                TVZProgressPhase, bool&) {
    for (const std::string& f : FilesIn(dir.File("temp")))
      seenInTemp.push_back(f);
  };
  MakeArchive();
  EXPECT_TRUE(seenInTemp.empty()) << "a new archive needs nothing saved";
  EXPECT_EQ(Sorted(ArchiveNames(dir.File("out.zip"))),
            (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

  std::string bytes = ReadFile(dir.File("out.zip"));
  std::size_t a = bytes.find("PK\x03\x04"), b = bytes.find("PK\x03\x04", a + 4),
              c = bytes.find("PK\x03\x04", b + 4), central = bytes.find("PK\x01\x02");
  EXPECT_EQ(a, 0u);
  EXPECT_LT(b, c);
  EXPECT_LT(c, central);
  EXPECT_EQ(bytes.find("PK\x03\x04", c + 4), std::string::npos);
  EXPECT_EQ(bytes.rfind("PK\x05\x06"), bytes.size() - 22);
  EXPECT_TRUE(testing::SelfTestProblems(dir.File("out.zip")).empty());
}

TEST_F(UpdatePassTest, AppendingSavesOnlyTheOldCentralDirectory) {
  MakeArchive();
  const std::string before = ReadFile(dir.File("out.zip"));
  const std::size_t oldDirectory = before.find("PK\x01\x02");
  dir.Write("more/d.txt", "delta");

  std::string journal;
  archiver.OnFileProgress = [&](TVZBaseArchiver*, const WideString&, double, TVZProcessOperation,
                                TVZProgressPhase phase, bool&) {
    if (phase == ppStart)
      journal = ReadFile(dir.File("out.zip.journal"));
  };
  archiver.OpenArchive();
  AddTree(archiver, dir.File("more/d.txt"));
  archiver.CloseArchive();

  // Behind its 64-byte header and before its 8-byte trailer. (Windows lets nobody read the
  // journal while the update holds it.)
#ifndef _WIN32
  EXPECT_EQ(journal.substr(64, journal.size() - 72), before.substr(oldDirectory))
      << "the journal holds the old directory";
#endif
  const std::string after = ReadFile(dir.File("out.zip"));
  EXPECT_EQ(after.substr(0, oldDirectory), before.substr(0, oldDirectory))
      << "the old entries are not rewritten";
  EXPECT_TRUE(FilesIn(dir.File("temp")).empty());
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.zip.journal"))) << "deleted at the commit";
  std::vector<std::string> names = ArchiveNames(dir.File("out.zip"));
  EXPECT_EQ(names.back(), "d.txt") << "appended";
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  EXPECT_TRUE(testing::SelfTestProblems(dir.File("out.zip")).empty());
}

TEST_F(UpdatePassTest, ReplacingTheFirstEntryCopiesTheOthersBack) {
  MakeArchive();
  const std::string b = LocalRecord("b.txt"), c = LocalRecord("c.txt");
  dir.Write("src/a.txt", "a new and longer alpha");
  archiver.OpenArchive();
  AddTree(archiver, dir.File("src/a.txt"));
  archiver.CloseArchive();

  std::string newB = LocalRecord("b.txt"), newC = LocalRecord("c.txt");
  EXPECT_EQ(newB, b);
  EXPECT_EQ(newC, c);
  EXPECT_EQ(Sorted(ArchiveNames(dir.File("out.zip"))),
            (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  TVZArchiver reader;
  reader.SetFileName(dir.WideFile("out.zip"));
  reader.OpenArchive(OpenModeReadOnly);
  reader.SetBaseDir(dir.WideFile("check"));
  reader.ExtractFiles(u"a.txt", 10431, u"");
  EXPECT_EQ(ReadFile(dir.File("check/a.txt")), "a new and longer alpha");
}

// Ways of stopping a pass that adds two files to an archive of three.
enum class Stop { AtOverallStart, AtSecondFile, DiskFullRefused, Abort };

// A full disk stands in as a file size limit, which only POSIX systems have.
#ifdef _WIN32
const Stop Stops[] = {Stop::AtOverallStart, Stop::AtSecondFile, Stop::Abort};
#else
const Stop Stops[] = {Stop::AtOverallStart, Stop::AtSecondFile, Stop::DiskFullRefused, Stop::Abort};
#endif

TEST_F(UpdatePassTest, StoppedPassesLeaveArchiveAndCatalogueAsTheyWere) {
  for (Stop stop : Stops) {
    SCOPED_TRACE(static_cast<int>(stop));
    MakeArchive();
    const std::string before = ReadFile(dir.File("out.zip"));
    dir.Write("more/d.bin", testing::Noise(600000, 7));
    dir.Write("more/e.txt", "echo");

    TVZArchiver a;
    a.SetFileName(dir.WideFile("out.zip"));
    a.SetTempDir(dir.WideFile("temp"));
    a.SetCompressionMode(0);
    a.OpenArchive();
    int starts = 0;
    a.OnOverallProgress = [&](TVZBaseArchiver*, double, TVZProcessOperation, TVZProgressPhase phase,
                              bool& cancel) {
      cancel = stop == Stop::AtOverallStart && phase == ppStart;
    };
    a.OnFileProgress = [&](TVZBaseArchiver*, const WideString&, double, TVZProcessOperation,
                           TVZProgressPhase phase, bool& cancel) {
      cancel = stop == Stop::AtSecondFile && phase == ppStart && ++starts == 2;
    };
    a.OnDiskFull = [&](TVZBaseArchiver*, std::int32_t, const WideString&, bool& cancel) {
      cancel = true;
    };
#ifndef _WIN32
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    if (stop == Stop::DiskFullRefused) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = saved;
      limit.rlim_cur = before.size() + 100000;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
#endif
    if (stop == Stop::Abort) {
      a.OnConfirmProcessFile = [&](TVZBaseArchiver*, const WideString& name, TVZProcessOperation,
                                   bool&) {
        // Gone by the time it is written, so that opening it fails.
        if (name.ends_with(u"e.txt"))
          std::filesystem::rename(dir.File("more/e.txt"), dir.File("e.away"));
      };
      a.OnProcessFileFailure = [](TVZBaseArchiver*, const WideString&, TVZProcessOperation,
                                  std::int32_t native, std::int32_t, const WideString&,
                                  TVZAction& action) {
        EXPECT_EQ(native, neCannotOpenSource);
        action = fxaAbort;
      };
    }
    const std::vector<std::string> catalogue = CatalogueNames(a);
    AddTree(a, dir.File("more"));
#ifndef _WIN32
    setrlimit(RLIMIT_FSIZE, &saved);
#endif

    EXPECT_EQ(ReadFile(dir.File("out.zip")), before) << "byte for byte as before";
    EXPECT_EQ(CatalogueNames(a), catalogue);
    EXPECT_TRUE(FilesIn(dir.File("temp")).empty());
    a.CloseArchive();
    EXPECT_EQ(ReadFile(dir.File("out.zip")), before);
    std::filesystem::remove_all(dir.File("more"));
    std::filesystem::remove(dir.File("e.away"));
  }
}

TEST_F(UpdatePassTest, DamagedOffsetsFailThePassAndLeaveTheFile) {
  MakeArchive();
  std::string bytes = ReadFile(dir.File("out.zip"));
  const std::size_t middle = bytes.find("PK\x01\x02", bytes.find("PK\x01\x02") + 1);
  bytes[middle + 45] = 0x7F; // the middle entry's local header far beyond the end
  std::ofstream(dir.File("out.zip"), std::ios::binary) << bytes;
  // Replacing the first entry copies the others back, the damaged one among them.
  const std::string first = ArchiveNames(dir.File("out.zip")).front();
  dir.Write("src/" + first, "changed");
  archiver.OpenArchive();
  archiver.SetBaseDir(dir.WideFile("src"));
  EXPECT_THROW(archiver.AddFiles(dir.WideFile("src/" + first), 10431, u""), platform::Exception);
  archiver.CloseArchive();
  EXPECT_EQ(ReadFile(dir.File("out.zip")), bytes);
}

// An entry whose local header says its bytes run on into the next entry, though the directory
// does not: an update that would cut it, or copy the next entry's bytes along with it, is
// refused before anything is written.
TEST_F(UpdatePassTest, AnEntryThatRunsIntoTheNextStopsTheUpdateUntouched) {
  // By position in the data: the entry whose local extra field length grows into the next
  // one, and the entry the update replaces.
  const std::pair<int, int> cases[] = {{0, 1},  // left in place before the rewrite
                                       {1, 0}}; // carried over by the rewrite
  for (const auto& [longer, replaced] : cases) {
    SCOPED_TRACE(longer);
    MakeArchive();
    std::string bytes = ReadFile(dir.File("out.zip"));
    std::vector<std::string> order = {"a.txt", "b.txt", "c.txt"};
    std::sort(order.begin(), order.end(), [&](const std::string& x, const std::string& y) {
      return bytes.find(x) < bytes.find(y);
    });
    const std::size_t local = bytes.rfind("PK\x03\x04", bytes.find(order[longer]));
    bytes[local + 28] = static_cast<char>(bytes[local + 28] + 40);
    std::ofstream(dir.File("out.zip"), std::ios::binary) << bytes;

    dir.Write("src/" + order[replaced], "changed");
    archiver.OpenArchive();
    archiver.SetBaseDir(dir.WideFile("src"));
    try {
      archiver.AddFiles(dir.WideFile("src/" + order[replaced]), 10431, u"");
      ADD_FAILURE() << "not refused";
    } catch (const EVZException& e) {
      const std::string said =
          "entry \"" + order[longer] + "\" runs into entry \"" + order[longer + 1] + "\"";
      EXPECT_EQ(e.NativeError(), neOverlappingEntries);
      EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(dir.File("out.zip")), std::string::npos) << e.what();
    }
    archiver.CloseArchive();
    EXPECT_EQ(ReadFile(dir.File("out.zip")), bytes) << "byte for byte as before";
    EXPECT_TRUE(FilesIn(dir.File("temp")).empty());
    dir.Write("src/" + order[replaced], "restored");
  }
}

TEST_F(UpdatePassTest, CancelOfANewArchiveLeavesTheEndRecord) {
  archiver.OpenArchive(OpenModeCreate);
  archiver.OnFileProgress = [](TVZBaseArchiver*, const WideString&, double, TVZProcessOperation,
                               TVZProgressPhase phase,
                               bool& cancel) { cancel = phase == ppProcess; };
  AddTree(archiver, dir.File("src"));
  EXPECT_TRUE(CatalogueNames(archiver).empty());
  archiver.CloseArchive();
  EXPECT_EQ(ReadFile(dir.File("out.zip")), std::string("PK\x05\x06") + std::string(18, '\0'));
}

#ifndef _WIN32
TEST_F(UpdatePassTest, DiskFullRetriedAtTheSamePosition) {
  dir.Write("src/big.bin", testing::Noise(400000, 3));
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &limit);
  int asked = 0;
  archiver.OnDiskFull = [&](TVZBaseArchiver*, std::int32_t volume, const WideString& name,
                            bool& cancel) {
    EXPECT_EQ(volume, 1);
    EXPECT_EQ(name, dir.WideFile("out.zip"));
    ++asked;
    setrlimit(RLIMIT_FSIZE, &saved); // space was made
    cancel = false;
  };
  archiver.SetCompressionMode(0);
  MakeArchive();
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(testing::SelfTestProblems(dir.File("out.zip")).empty());
}
// With nobody to answer the disk-full event, the pass is undone and fails with the system's
// reason; a handler's Cancel (DiskFullRefused above) stays a quiet cancel.
TEST_F(UpdatePassTest, DiskFullWithNobodyToAskFailsWithTheSystemsReason) {
  MakeArchive();
  const std::string before = ReadFile(dir.File("out.zip"));
  dir.Write("more/big.bin", testing::Noise(400000, 3));
  archiver.SetCompressionMode(0);
  archiver.OpenArchive();
  archiver.SetBaseDir(dir.WideFile("more"));
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto oversize = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = before.size() + 100000;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::optional<platform::EOSError> failure;
  try {
    archiver.AddFiles(dir.WideFile("more/big.bin"), 10431, u"");
  } catch (const platform::EOSError& e) {
    failure = e;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oversize);
  ASSERT_TRUE(failure) << "a full disk passed for a success";
  EXPECT_EQ(failure->ErrorNumber(), EFBIG);
  EXPECT_EQ(failure->Path(), dir.File("out.zip"));
  EXPECT_EQ(ReadFile(dir.File("out.zip")), before);
  archiver.CloseArchive();
  EXPECT_EQ(ReadFile(dir.File("out.zip")), before);
  EXPECT_TRUE(FilesIn(dir.File("temp")).empty());
}

#endif

TEST_F(UpdatePassTest, FailedSourceAnsweredIgnoreOrRetry) {
  for (TVZAction answer : {fxaIgnore, fxaRetry}) {
    std::filesystem::remove(dir.File("out.zip"));
    TVZArchiver a;
#ifdef _WIN32
    // No reader ahead holds the file when it goes: Windows would refuse to move it then.
    a.SetThreads(1);
#endif
    a.SetFileName(dir.WideFile("out.zip"));
    a.OpenArchive(OpenModeCreate);
    bool movedAway = false;
    a.OnFileProgress = [&](TVZBaseArchiver*, const WideString& name, double, TVZProcessOperation,
                           TVZProgressPhase phase, bool&) {
      if (phase == ppStart && name.ends_with(u"b.txt") && !movedAway) {
        std::filesystem::rename(dir.File("src/b.txt"), dir.File("b.away"));
        movedAway = true;
      }
    };
    int failures = 0;
    a.OnProcessFileFailure = [&](TVZBaseArchiver*, const WideString& name, TVZProcessOperation op,
                                 std::int32_t native, std::int32_t, const WideString&,
                                 TVZAction& action) {
      EXPECT_EQ(name, dir.WideFile("src/b.txt"));
      EXPECT_EQ(op, poAdd);
      EXPECT_EQ(native, neCannotOpenSource);
      ++failures;
      if (answer == fxaRetry)
        std::filesystem::rename(dir.File("b.away"), dir.File("src/b.txt"));
      action = answer;
    };
    AddTree(a, dir.File("src"));
    a.CloseArchive();
    EXPECT_EQ(failures, 1);
    std::vector<std::string> expected = answer == fxaIgnore
                                            ? std::vector<std::string>{"a.txt", "c.txt"}
                                            : std::vector<std::string>{"a.txt", "b.txt", "c.txt"};
    std::vector<std::string> names = ArchiveNames(dir.File("out.zip"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(testing::SelfTestProblems(dir.File("out.zip")).empty());
    if (answer == fxaIgnore)
      std::filesystem::rename(dir.File("b.away"), dir.File("src/b.txt"));
  }
}

TEST_F(UpdatePassTest, ProgressEventsInOrder) {
  std::vector<std::string> events;
  archiver.OnOverallProgress = [&](TVZBaseArchiver*, double progress, TVZProcessOperation op,
                                   TVZProgressPhase phase, bool&) {
    events.push_back("overall " + std::to_string(static_cast<int>(progress)) + " " +
                     std::to_string(phase) + " op" + std::to_string(op));
  };
  archiver.OnFileProgress = [&](TVZBaseArchiver*, const WideString& name, double progress,
                                TVZProcessOperation, TVZProgressPhase phase, bool&) {
    events.push_back("file " + platform::WideToUtf8(platform::ExtractFileName(name)) + " " +
                     std::to_string(static_cast<int>(progress)) + " " + std::to_string(phase));
  };
  dir.Write("one/x.txt", "0123456789");
  archiver.OpenArchive(OpenModeCreate);
  AddTree(archiver, dir.File("one"));
  archiver.CloseArchive();
  EXPECT_EQ(events,
            (std::vector<std::string>{"overall 0 0 op0", "file x.txt 0 0", "file x.txt 0 1",
                                      "overall 0 1 op0", "file x.txt 100 2", "overall 100 2 op0"}));
}

TEST_F(UpdatePassTest, EmptyFileIsStoredAndDirectoryHasNoData) {
  dir.Write("tree/empty", "");
  std::filesystem::create_directory(dir.File("tree/dir"));
  archiver.OpenArchive(OpenModeCreate);
  AddTree(archiver, dir.File("tree"));
  const TVZDirArray& items = archiver.DirManager()->Items;
  const TDirItem& empty = items.ItemAt(items.FindName(u"empty"));
  const TDirItem& directory = items.ItemAt(items.FindName(u"dir/"));
  EXPECT_EQ(empty.Header.Method, MethodStored);
  EXPECT_EQ(empty.Header.CompressedSize, 0u);
  EXPECT_EQ(empty.Header.Crc32, 0u);
  EXPECT_EQ(directory.Header.Flag, FlagDirectory);
  EXPECT_EQ(directory.CompressedSize(), 0u);
  archiver.CloseArchive();
  std::string bytes = ReadFile(dir.File("out.zip"));
  std::size_t local = bytes.find("PK\x03\x04");
  EXPECT_EQ(bytes[local + 8], 0) << "the local header of the empty file says stored";
  EXPECT_TRUE(testing::SelfTestProblems(dir.File("out.zip")).empty());
}

} // namespace
} // namespace vorlune
