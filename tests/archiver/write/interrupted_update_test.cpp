// Updates stopped as a crash stops them: a child process runs the update and ends at a
// chosen point without unwinding, and the next opening must find the archive as it was or
// complete with the change, never anything between.
#include "archiver/archiver.h"
#include "archiver/container/rollback_journal.h"
#include "platform/file_stream.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlune {
namespace {

namespace fs = std::filesystem;
using testing::AddTree;
using testing::ArchiveNames;
using testing::ReadFile;
using testing::TempDir;

// What the crash leaves torn besides: the bytes of the last write that had not all reached
// the file.
enum class TTear { None, Journal, Archive };

// What the next opening finds after the crash.
enum class TFound {
  Untouched, // the archive as it was: kept, the journal discarded
  Cut,       // an archive cut during the update: rolled back
  Finished,  // the new archive, whole: kept, the journal discarded if still there
};

struct TCrashPoint {
  const char* name;
  TUpdateStage stage;
  TTear tear;
  TFound found;
};

const TCrashPoint CrashPoints[] = {
    {"JournalNotFlushedAndTorn", TUpdateStage::JournalWritten, TTear::Journal, TFound::Untouched},
    {"JournalNotFlushed", TUpdateStage::JournalWritten, TTear::None, TFound::Untouched},
    {"JournalFlushed", TUpdateStage::JournalFlushed, TTear::None, TFound::Untouched},
    {"ArchiveCutNothingWritten", TUpdateStage::ArchiveCut, TTear::None, TFound::Cut},
    {"DuringEntryData", TUpdateStage::EntryWritten, TTear::Archive, TFound::Cut},
    {"DuringCentralDirectory", TUpdateStage::CatalogueWritten, TTear::Archive, TFound::Cut},
    {"AfterCentralDirectory", TUpdateStage::CatalogueWritten, TTear::None, TFound::Finished},
    {"BeforeJournalDeleted", TUpdateStage::ArchiveFlushed, TTear::None, TFound::Finished},
    {"AfterJournalDeleted", TUpdateStage::Committed, TTear::None, TFound::Finished},
};

// The crash of the child, set before it forks off.
TCrashPoint crash;
std::string crashArchive;

void CrashAt(TUpdateStage stage) {
  if (stage != crash.stage)
    return;
  const std::string torn = crash.tear == TTear::Journal ? crashArchive + ".journal" : crashArchive;
  if (crash.tear != TTear::None)
    truncate(torn.c_str(), static_cast<off_t>(fs::file_size(torn) - 7));
  _exit(0);
}

class InterruptedUpdateTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Write("src/a.txt", "alpha");
    dir.Write("src/b.bin", testing::Noise(300000, 1));
    dir.Write("src/c.txt", std::string(5000, 'c'));
    fs::create_directory(dir.File("temp"));
    TVZArchiver archiver;
    archiver.SetFileName(dir.WideFile("out.zip"));
    archiver.OpenArchive(OpenModeCreate);
    AddTree(archiver, dir.File("src"));
    archiver.CloseArchive();
    dir.Write("src/a.txt", "alpha, replaced by something longer");
    dir.Write("new/d.bin", testing::Noise(400000, 2));
  }

  // Runs the update of `source` into the archive in a child that crashes at `point`; true
  // when the child reached it.
  bool UpdateCrashingAt(const TCrashPoint& point, const std::string& source) {
    crash = point;
    crashArchive = dir.File("out.zip");
    const pid_t child = fork();
    if (child == 0) {
      if (asOrdinaryUser && geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(testing::OrdinaryUserId) != 0 ||
           setuid(testing::OrdinaryUserId) != 0))
        _exit(2);
      SetUpdateStageObserver(CrashAt);
      TVZArchiver archiver;
      archiver.SetFileName(dir.WideFile("out.zip"));
      archiver.SetTempDir(dir.WideFile("temp"));
      archiver.OpenArchive();
      AddTree(archiver, source);
      _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The names the archive opens with; what the opening said goes to `notices`.
  std::vector<std::string> OpenedNames(std::vector<std::string>* notices = nullptr,
                                       TVZJournalAction action = jaAuto) {
    TVZArchiver archiver;
    archiver.SetFileName(dir.WideFile("out.zip"));
    archiver.SetJournalAction(action);
    archiver.OnNotice = [&](TVZBaseArchiver*, const WideString& message) {
      if (notices)
        notices->push_back(platform::WideToUtf8(message));
    };
    archiver.OpenArchive();
    std::vector<std::string> names = testing::CatalogueNames(archiver);
    archiver.CloseArchive();
    return names;
  }

  bool NothingLeftBeside() {
    return !fs::exists(dir.File("out.zip.journal")) && fs::is_empty(dir.File("temp"));
  }

  TempDir dir;
  bool asOrdinaryUser = false; // the crashing update runs as the ordinary user under root
};

TEST_F(InterruptedUpdateTest, EveryCrashPointOpensAsThePreviousArchiveOrTheNewOne) {
  const std::vector<std::string> names = ArchiveNames(dir.File("out.zip"));
  for (const char* source : {"new/d.bin", "src/a.txt"}) { // an append, a rewrite from the start
    for (const TCrashPoint& point : CrashPoints) {
      SCOPED_TRACE(std::string(source) + " " + point.name);
      const std::string before = ReadFile(dir.File("out.zip"));
      ASSERT_TRUE(UpdateCrashingAt(point, dir.File(source)));
      const bool journalLeft = point.stage != TUpdateStage::Committed;
      EXPECT_EQ(fs::exists(dir.File("out.zip.journal")), journalLeft);
      if (journalLeft) {
        EXPECT_EQ(fs::status(dir.File("out.zip.journal")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << "it holds the archive's bytes, for its owner alone whatever the archive's group";
      }

      std::vector<std::string> notices;
      const std::vector<std::string> opened = OpenedNames(&notices);
      EXPECT_TRUE(NothingLeftBeside());
      EXPECT_TRUE(testing::SelfTestProblems(dir.File("out.zip")).empty());
      const std::string said = notices.empty() ? "" : notices.front();
      EXPECT_EQ(notices.size(), journalLeft ? 1u : 0u);
      if (point.found == TFound::Finished) {
        const std::string added = fs::path(source).filename().string();
        EXPECT_NE(std::find(opened.begin(), opened.end(), added), opened.end());
        if (journalLeft) {
          EXPECT_NE(said.find("kept the archive as found; an interrupted update's journal was "
                              "discarded"),
                    std::string::npos);
        }
        // Back to the three entries for the next case.
        std::ofstream(dir.File("out.zip"), std::ios::binary | std::ios::trunc) << before;
        continue;
      }
      EXPECT_EQ(opened, names);
      EXPECT_TRUE(ReadFile(dir.File("out.zip")) == before) << "byte for byte";
      EXPECT_NE(said.find(point.found == TFound::Cut ? "rolled back an interrupted update of "
                                                     : "kept the archive as found"),
                std::string::npos)
          << said;
    }
  }
}

TEST_F(InterruptedUpdateTest, AnUpdateThatIsNotStoppedIsWholeWithNothingBeside) {
  std::vector<std::string> names = ArchiveNames(dir.File("out.zip"));
  TVZArchiver archiver;
  archiver.SetFileName(dir.WideFile("out.zip"));
  archiver.SetTempDir(dir.WideFile("temp"));
  archiver.OpenArchive();
  AddTree(archiver, dir.File("src/a.txt"));
  AddTree(archiver, dir.File("new/d.bin"));
  archiver.CloseArchive();
  EXPECT_TRUE(NothingLeftBeside());
  // The replaced entry keeps its place.
  names.push_back("d.bin");
  EXPECT_EQ(ArchiveNames(dir.File("out.zip")), names);
  EXPECT_TRUE(testing::SelfTestProblems(dir.File("out.zip")).empty());
}

// The disk fills while the journal is written (the first entry is replaced: it saves the
// whole archive), or while the entry is written and again while it is rolled back (the last
// entry is replaced past the limit): the update fails, and the archive is as it was at once or
// at its next opening, the journal kept until then and refusing a second update meanwhile.
TEST_F(InterruptedUpdateTest, ADiskThatFillsDuringTheUpdateOrItsRollbackCostsNothing) {
  const std::vector<std::string> names = ArchiveNames(dir.File("out.zip"));
  const std::string before = ReadFile(dir.File("out.zip"));
  for (const bool rollbackFails : {false, true}) {
    SCOPED_TRACE(rollbackFails);
    const std::string replaced = rollbackFails ? names.back() : names.front();
    dir.Write("src/" + replaced, "a changed file");
    TVZArchiver archiver;
    archiver.SetFileName(dir.WideFile("out.zip"));
    archiver.SetTempDir(dir.WideFile("temp"));
    archiver.OnDiskFull = [](TVZBaseArchiver*, std::int32_t, const WideString&, bool& cancel) {
      cancel = true;
    };
    archiver.OpenArchive();
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto oversize = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = rollbackFails ? before.size() - 100 : before.size() / 2;
    setrlimit(RLIMIT_FSIZE, &limit);
    EXPECT_THROW(AddTree(archiver, dir.File("src/" + replaced)), platform::Exception);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oversize);
    if (rollbackFails) {
      EXPECT_TRUE(fs::exists(dir.File("out.zip.journal")));
      try {
        // An append would otherwise write over what the failed rollback left cut off.
        AddTree(archiver, dir.File("new/d.bin"));
        ADD_FAILURE() << "a second update was let through";
      } catch (const EVZException& e) {
        EXPECT_EQ(e.NativeError(), neUnfinishedUpdate);
      }
      archiver.OpenArchive();
    }
    archiver.CloseArchive();
    EXPECT_TRUE(ReadFile(dir.File("out.zip")) == before) << "byte for byte";
    EXPECT_TRUE(NothingLeftBeside());
  }
}

TEST_F(InterruptedUpdateTest, AJournalThatCannotBeRolledBackNowIsReported) {
  const std::string before = ReadFile(dir.File("out.zip"));
  ASSERT_TRUE(UpdateCrashingAt(CrashPoints[3], dir.File("src/a.txt")));
  TVZArchiver reader;
  reader.SetFileName(dir.WideFile("out.zip"));
  auto refusal = [&] {
    try {
      reader.OpenArchive(OpenModeReadOnly);
    } catch (const EVZException& e) {
      EXPECT_EQ(e.NativeError(), neUnfinishedUpdate);
      return std::string(e.what());
    }
    return std::string("opened");
  };

  chmod(dir.File("out.zip").c_str(), 0444);
  EXPECT_NE(refusal().find("cannot be rolled back"), std::string::npos);
  chmod(dir.File("out.zip").c_str(), 0644);
  {
    // The lock an updater holds on its journal while it runs.
    platform::TFileStream updater(dir.WideFile("out.zip.journal"),
                                  platform::fmOpenRead | platform::fmShareExclusive);
    EXPECT_NE(refusal().find("another process is updating it"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(dir.File("out.zip.journal"))) << "kept until it can be rolled back";

  reader.OpenArchive(OpenModeReadOnly);
  reader.CloseArchive();
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == before);
  EXPECT_TRUE(NothingLeftBeside());
}

// Another archive renamed into the archive's place: the journal was written for the file that
// had the name before, and is left alone and reported until it is settled by hand. A rollback
// by hand finds that the archive no longer holds the bytes the update kept.
TEST_F(InterruptedUpdateTest, AJournalOfAFileSinceReplacedIsLeftAloneUntilSettledByHand) {
  ASSERT_TRUE(UpdateCrashingAt(CrashPoints[3], dir.File("new/d.bin")));
  TVZArchiver other;
  other.SetFileName(dir.WideFile("other.zip"));
  other.OpenArchive(OpenModeCreate);
  AddTree(other, dir.File("new"));
  other.CloseArchive();
  fs::rename(dir.File("other.zip"), dir.File("out.zip"));
  const std::string replaced = ReadFile(dir.File("out.zip"));
  const std::string journal = ReadFile(dir.File("out.zip.journal"));

  std::vector<std::string> notices;
  EXPECT_EQ(OpenedNames(&notices), std::vector<std::string>{"d.bin"});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("left alone"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("written for another file of that name"), std::string::npos);
  EXPECT_TRUE(ReadFile(dir.File("out.zip.journal")) == journal);

  try {
    OpenedNames(nullptr, jaRollBack);
    ADD_FAILURE() << "rolled back over another archive";
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neUnfinishedUpdate);
    EXPECT_NE(std::string(e.what()).find("no longer holds the bytes"), std::string::npos);
  }
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == replaced);

  notices.clear();
  EXPECT_EQ(OpenedNames(&notices, jaDiscard), std::vector<std::string>{"d.bin"});
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == replaced);
  EXPECT_TRUE(NothingLeftBeside());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("discarded"), std::string::npos);
}

// An update killed before it wrote anything leaves the archive whole and its journal behind;
// another tool then adds to the archive. Its work stays: the stale journal only goes.
TEST_F(InterruptedUpdateTest, AnotherToolsWorkAfterAnUpdateKilledBeforeWritingStays) {
  ASSERT_TRUE(UpdateCrashingAt(CrashPoints[2], dir.File("new/d.bin")));
  ASSERT_TRUE(fs::exists(dir.File("out.zip.journal")));
  ASSERT_EQ(testing::RunCommand("python3 -c \"import zipfile, sys; "
                                "zipfile.ZipFile(sys.argv[1], 'a').writestr('report.txt', "
                                "'only copy\\n')\" " +
                                testing::ShellQuote(dir.File("out.zip"))),
            0);
  const std::string appended = ReadFile(dir.File("out.zip"));

  std::vector<std::string> notices;
  const std::vector<std::string> names = OpenedNames(&notices);
  EXPECT_NE(std::find(names.begin(), names.end(), "report.txt"), names.end());
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == appended) << "kept byte for byte";
  EXPECT_TRUE(NothingLeftBeside());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("kept the archive as found; an interrupted update's journal was "
                            "discarded"),
            std::string::npos);
  EXPECT_TRUE(testing::SelfTestProblems(dir.File("out.zip")).empty());
}

// Settled by hand: a finished update that was not committed is rolled back when asked (the
// opening alone would keep it), a cut archive is kept as found when its journal is discarded,
// and an archive copied back into its place (another file number, as after some remounts)
// is rolled back by hand while the opening alone leaves its journal alone.
TEST_F(InterruptedUpdateTest, ARollbackOrADiscardAskedForByHand) {
  const std::vector<std::string> names = ArchiveNames(dir.File("out.zip"));
  const std::string before = ReadFile(dir.File("out.zip"));
  std::vector<std::string> notices;

  ASSERT_TRUE(UpdateCrashingAt(CrashPoints[6], dir.File("new/d.bin")));
  EXPECT_EQ(OpenedNames(&notices, jaRollBack), names);
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == before);
  EXPECT_TRUE(NothingLeftBeside());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "rolled back an interrupted update of " + dir.File("out.zip"));

  ASSERT_TRUE(UpdateCrashingAt(CrashPoints[3], dir.File("new/d.bin")));
  const std::string cut = ReadFile(dir.File("out.zip"));
  notices.clear();
  OpenedNames(&notices, jaDiscard);
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == cut) << "kept as found";
  EXPECT_TRUE(NothingLeftBeside());
  EXPECT_EQ(notices.size(), 1u);

  std::ofstream(dir.File("out.zip"), std::ios::binary | std::ios::trunc) << before;
  ASSERT_TRUE(UpdateCrashingAt(CrashPoints[3], dir.File("src/a.txt")));
  fs::copy_file(dir.File("out.zip"), dir.File("copy.zip"));
  fs::rename(dir.File("copy.zip"), dir.File("out.zip"));
  notices.clear();
  OpenedNames(&notices);
  EXPECT_TRUE(fs::exists(dir.File("out.zip.journal")));
  EXPECT_NE(notices.at(0).find("written for another file of that name"), std::string::npos);
  notices.clear();
  EXPECT_EQ(OpenedNames(&notices, jaRollBack), names);
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == before);
  EXPECT_TRUE(NothingLeftBeside());
}

// A journal cut short that belongs to an archive cut by the crash cannot be applied: both stay
// as they are and the error names them.
TEST_F(InterruptedUpdateTest, AJournalThatCannotBeAppliedNamesBothFilesAndChangesNothing) {
  ASSERT_TRUE(UpdateCrashingAt(CrashPoints[3], dir.File("src/a.txt")));
  const std::string journalName = dir.File("out.zip.journal");
  fs::resize_file(journalName, fs::file_size(journalName) - 7);
  const std::string cut = ReadFile(dir.File("out.zip"));
  const std::string journal = ReadFile(journalName);
  try {
    OpenedNames();
    ADD_FAILURE() << "opened";
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neUnfinishedUpdate);
    const std::string message = e.what();
    EXPECT_NE(message.find("\"" + dir.File("out.zip") + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("\"" + journalName + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("it is incomplete"), std::string::npos) << message;
  }
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == cut);
  EXPECT_TRUE(ReadFile(journalName) == journal);
}

} // namespace
} // namespace vorlune

namespace vorlune {
namespace {

// The user owns the archive but not its folder, which takes no new file: the journal lies in
// the user's own journal folder, closed to others, where the next opening of the archive finds
// it. Without a folder of their own the update does not start.
TEST_F(InterruptedUpdateTest, AnArchiveWhoseFolderTakesNoNewFileKeepsItsJournalInTheUsersFolder) {
  const std::string before = ReadFile(dir.File("out.zip"));
  const std::string home = dir.File("home");
  fs::create_directory(home);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(home.c_str(), testing::OrdinaryUserId, testing::OrdinaryUserId), 0);
    ASSERT_EQ(chown(dir.File("out.zip").c_str(), testing::OrdinaryUserId, testing::OrdinaryUserId),
              0);
  }
  chmod(dir.File("temp").c_str(), 0777);
  chmod(dir.Path().c_str(), 0555);
  testing::ScopedEnvironment homeIs("HOME", home.c_str());
  testing::ScopedEnvironment stateIs("XDG_STATE_HOME", nullptr);
  struct stat archive;
  ASSERT_EQ(stat(dir.File("out.zip").c_str(), &archive), 0);
  const std::string folder = home + "/.local/state/vorlune/journals";
  const std::string journal = folder + "/" + std::to_string(archive.st_dev) + "-" +
                              std::to_string(archive.st_ino) + ".journal";
  auto opened = [&] {
    return testing::AsOrdinaryUser([&] {
      std::vector<std::string> notices;
      try {
        OpenedNames(&notices);
      } catch (const platform::Exception& e) {
        return std::string(e.what());
      }
      return notices.empty() ? std::string() : notices.front();
    });
  };

  asOrdinaryUser = true;
  ASSERT_TRUE(UpdateCrashingAt(CrashPoints[3], dir.File("new/d.bin")));
  EXPECT_FALSE(fs::exists(dir.File("out.zip.journal")));
  ASSERT_TRUE(fs::exists(journal));
  EXPECT_EQ(fs::status(journal).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(opened(), "rolled back an interrupted update of " + dir.File("out.zip"));
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == before) << "byte for byte";
  EXPECT_FALSE(fs::exists(journal));

  auto updateFailure = [&] {
    return testing::AsOrdinaryUser([&] {
      try {
        TVZArchiver archiver;
        archiver.SetFileName(dir.WideFile("out.zip"));
        archiver.OpenArchive();
        AddTree(archiver, dir.File("new/d.bin"));
        archiver.CloseArchive();
      } catch (const platform::Exception& e) {
        return std::string(e.what());
      }
      return std::string("updated");
    });
  };
  // A folder that others may write could lose the journal or be handed one: not used.
  chmod(folder.c_str(), 0777);
  EXPECT_NE(updateFailure().find("no folder of their own"), std::string::npos);
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == before) << "byte for byte";
  chmod(folder.c_str(), 0700);

  testing::ScopedEnvironment noHome("HOME", dir.File("no-home").c_str());
  const std::string failure = updateFailure();
  EXPECT_NE(failure.find("no folder of their own"), std::string::npos) << failure;
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == before) << "byte for byte";
  chmod(dir.Path().c_str(), 0755);
}

struct TForeignFile {
  const char* name;
  int crashPoint;
  // Puts a file that is not what the update left at the archive's name.
  void (*make)(const std::string& archive);
};

const TForeignFile ForeignFiles[] = {
    // A new file of the name, which the file system may give the freed file number at once.
    {"MadeAnew", 3,
     [](const std::string& archive) {
       fs::remove(archive);
       std::ofstream(archive, std::ios::binary) << "my notes\n";
     }},
    // The same file written anew in place: number and time of making stay.
    {"WrittenInPlace", 3,
     [](const std::string& archive) {
       std::ofstream(archive, std::ios::binary | std::ios::trunc) << "my notes\n";
     }},
    // Another tool rewrites the untouched archive in place behind a stub of its own.
    {"RewrittenWithAStub", 2,
     [](const std::string& archive) {
       ASSERT_EQ(testing::RunCommand(
                     "python3 -c \"import zipfile, sys; f = open(sys.argv[1], 'r+b'); "
                     "f.truncate(0); f.write(b'#!stub\\n'); f.close(); "
                     "zipfile.ZipFile(sys.argv[1], 'a').writestr('report.txt', 'only copy')\" " +
                     testing::ShellQuote(archive)),
                 0);
     }},
};

// A journal left by an update that rewrote the archive from its first byte has nothing kept
// in front to check: the file found at the name must still be one the update can have left,
// else it stays as it is and the journal is reported or discarded.
TEST_F(InterruptedUpdateTest, AFileThatTheUpdateCannotHaveLeftIsNeverRolledBack) {
  const std::string before = ReadFile(dir.File("out.zip"));
  for (const TForeignFile& foreign : ForeignFiles) {
    SCOPED_TRACE(foreign.name);
    ASSERT_TRUE(UpdateCrashingAt(CrashPoints[foreign.crashPoint], dir.File("src/a.txt")));
    ASSERT_TRUE(fs::exists(dir.File("out.zip.journal")));
    foreign.make(dir.File("out.zip"));
    const std::string found = ReadFile(dir.File("out.zip"));
    std::vector<std::string> notices;
    try {
      OpenedNames(&notices);
    } catch (const EVZException&) {
      // Notes are no archive.
    }
    EXPECT_TRUE(ReadFile(dir.File("out.zip")) == found) << "kept byte for byte";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].find("left alone") != std::string::npos ||
                notices[0].find("kept the archive as found") != std::string::npos)
        << notices[0];
    fs::remove(dir.File("out.zip.journal"));
    std::ofstream(dir.File("out.zip"), std::ios::binary | std::ios::trunc) << before;
  }
}

// A rollback that the file size limit would stop is error 63 with the system's reason,
// naming both files, before anything is cut; the journal stays, and the next opening puts the
// archive back.
TEST_F(InterruptedUpdateTest, ARollbackThatCannotBeWrittenSaysWhyAndIsDoneByTheNextOpening) {
  const std::string before = ReadFile(dir.File("out.zip"));
  ASSERT_TRUE(UpdateCrashingAt(CrashPoints[3], dir.File("src/a.txt")));
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto oversize = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = before.size() - 100;
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::string cut = ReadFile(dir.File("out.zip"));
  std::string message;
  try {
    OpenedNames();
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neUnfinishedUpdate);
    message = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oversize);
  EXPECT_NE(message.find("\"" + dir.File("out.zip") + "\""), std::string::npos) << message;
  EXPECT_NE(message.find("\"" + dir.File("out.zip.journal") + "\""), std::string::npos);
  EXPECT_NE(message.find("File too large"), std::string::npos) << message;
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == cut) << "nothing cut";

  std::vector<std::string> notices;
  OpenedNames(&notices);
  EXPECT_TRUE(ReadFile(dir.File("out.zip")) == before) << "byte for byte";
  EXPECT_TRUE(NothingLeftBeside());
}

} // namespace
} // namespace vorlune
