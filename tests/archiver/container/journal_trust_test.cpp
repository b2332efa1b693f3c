// Files put at an archive's journal name by someone else, or by nobody's update: none is
// ever rolled back into the archive, followed, waited on or written through. Reading goes on;
// an update stops before it changes anything.
#include "archiver/archiver.h"
#include "platform/exceptions.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/planted_journal.h"
#include "tests/support/temp_dir.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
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

std::string JournalRecord(int version, const struct stat& archive, const std::string& tail) {
  return testing::JournalRecord(version, archive.st_dev, archive.st_ino, tail);
}

// Whether `work` ends within a few seconds in a child process, without waiting on anything.
bool EndsPromptly(const std::function<void()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    try {
      work();
    } catch (...) {
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class JournalTrustTest : public ::testing::Test {
public:
  void SetUp() override {
    dir.Write("doc.txt", "precious\n");
    dir.Write("evil.txt", "planted\n");
    dir.Write("more.txt", "more\n");
    Make("victim.zip", "doc.txt");
    Make("planted.zip", "evil.txt");
    victim = ReadFile(File());
    planted = ReadFile(dir.File("planted.zip"));
    fs::remove(dir.File("planted.zip"));
    stat(File().c_str(), &identity);
  }

  void Make(const std::string& archive, const std::string& file) {
    TVZArchiver archiver;
    archiver.SetFileName(dir.WideFile(archive));
    archiver.OpenArchive(OpenModeCreate);
    AddTree(archiver, dir.File(file));
    archiver.CloseArchive();
  }

  std::string File() const { return dir.File("victim.zip"); }
  std::string Journal() const { return dir.File("victim.zip.journal"); }

  // Opens the victim as `action` asks; its names, and what the opening said in `notices`.
  std::vector<std::string> Opened(std::vector<std::string>& notices,
                                  TVZJournalAction action = jaAuto) {
    TVZArchiver archiver;
    archiver.SetFileName(platform::Utf8ToWide(File()));
    archiver.SetJournalAction(action);
    archiver.OnNotice = [&](TVZBaseArchiver*, const WideString& message) {
      notices.push_back(platform::WideToUtf8(message));
    };
    archiver.OpenArchive(OpenModeReadOnly);
    return testing::CatalogueNames(archiver);
  }

  // Adds a file to the victim; the error's message, or "" when it was added.
  std::string UpdateFailure() {
    TVZArchiver archiver;
    archiver.SetFileName(platform::Utf8ToWide(File()));
    try {
      archiver.OpenArchive();
      AddTree(archiver, dir.File("more.txt"));
      archiver.CloseArchive();
    } catch (const platform::Exception& e) {
      return e.what();
    }
    return "";
  }

  TempDir dir;
  std::string victim;
  std::string planted;
  struct stat identity;
};

struct TPlanting {
  const char* name;
  const char* reason; // what the notice says
  bool needsRoot;     // another user is there only for root
  bool takenByHand;   // the user's own journal, which a rollback asked for by hand may take
  void (*plant)(JournalTrustTest& test);
};

const TPlanting Plantings[] = {
    {"AnotherUsersJournal", "it belongs to another user", true, false,
     [](JournalTrustTest& t) {
       // The team share or the temporary folder: everybody may create files in it.
       chmod(t.dir.Path().c_str(), 01777);
       const std::string record = JournalRecord(2, t.identity, t.planted);
       testing::AsOrdinaryUser([&] {
         std::ofstream(t.Journal(), std::ios::binary) << record;
         chmod(t.Journal().c_str(), 0644);
         return std::string();
       });
     }},
    {"WritableByOthers", "users other than its owner may write it", false, false,
     [](JournalTrustTest& t) {
       t.dir.Write("victim.zip.journal", JournalRecord(2, t.identity, t.planted));
       chmod(t.Journal().c_str(), 0666);
     }},
    {"OlderVersion", "older version", false, true,
     [](JournalTrustTest& t) {
       t.dir.Write("victim.zip.journal", JournalRecord(1, t.identity, t.planted));
     }},
    {"WrittenForAnotherFile", "written for another file of that name", false, true,
     [](JournalTrustTest& t) {
       struct stat other = t.identity;
       ++other.st_ino;
       t.dir.Write("victim.zip.journal", JournalRecord(2, other, t.planted));
     }},
    {"LinkToAJournal", "symbolic link", false, false,
     [](JournalTrustTest& t) {
       t.dir.Write("elsewhere", JournalRecord(2, t.identity, t.planted));
       fs::create_symlink(t.dir.File("elsewhere"), t.Journal());
     }},
    {"DanglingLink", "symbolic link", false, false,
     [](JournalTrustTest& t) { fs::create_symlink(t.dir.File("made-through-link"), t.Journal()); }},
    {"Fifo", "not a regular file", false, false,
     [](JournalTrustTest& t) { mkfifo(t.Journal().c_str(), 0644); }},
};

// The archive as the victim left it (complete) and as a crash could leave it (cut: it would
// be rolled back from a journal of its own).
TEST_F(JournalTrustTest, AFileAtTheJournalsNameThatIsNotTheArchivesOwnIsLeftAlone) {
  for (const bool cut : {false, true}) {
    for (const TPlanting& planting : Plantings) {
      SCOPED_TRACE(std::string(planting.name) + (cut ? " cut" : " complete"));
      if (planting.needsRoot && geteuid() != 0)
        continue;
      const std::string archive = cut ? victim.substr(0, victim.size() - 30) : victim;
      std::ofstream(File(), std::ios::binary | std::ios::trunc) << archive;
      planting.plant(*this);
      const auto plantedStatus = fs::symlink_status(Journal());
      const std::string plantedBytes =
          fs::is_regular_file(plantedStatus) ? ReadFile(Journal()) : std::string();
      // A FIFO with a writer that never writes.
      const int writer = fs::is_fifo(plantedStatus) ? open(Journal().c_str(), O_RDWR) : -1;

      ASSERT_TRUE(EndsPromptly([&] {
        std::vector<std::string> ignored;
        Opened(ignored);
      })) << "the opening waited on what has the journal's name";
      std::vector<std::string> notices;
      const std::vector<std::string> names = Opened(notices);
      EXPECT_EQ(std::find(names.begin(), names.end(), "evil.txt"), names.end());
      if (!cut) {
        EXPECT_EQ(names, std::vector<std::string>{"doc.txt"});
      }
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find("left alone"), std::string::npos) << notices[0];
      EXPECT_NE(notices[0].find(planting.reason), std::string::npos) << notices[0];

      // Nor is it taken by hand where it is not the user's own regular file.
      if (!planting.takenByHand) {
        try {
          Opened(notices, jaRollBack);
          ADD_FAILURE() << "rolled back by hand";
        } catch (const EVZException& e) {
          EXPECT_EQ(e.NativeError(), neUnfinishedUpdate);
          EXPECT_NE(std::string(e.what()).find(Journal()), std::string::npos);
        }
      }

      // An update that would overwrite bytes needs its journal; appending behind a cut
      // archive overwrites none.
      const std::string failure = UpdateFailure();
      if (!cut) {
        EXPECT_NE(failure.find("Cannot create the rollback journal"), std::string::npos) << failure;
        // A journal of ours that blocks the update names the way out.
        if (planting.takenByHand) {
          EXPECT_NE(failure.find("--discard-journal"), std::string::npos) << failure;
        }
        EXPECT_TRUE(ReadFile(File()) == archive) << "byte for byte";
      } else {
        EXPECT_TRUE(ReadFile(File()).substr(0, archive.size()) == archive);
      }
      EXPECT_EQ(fs::symlink_status(Journal()).type(), plantedStatus.type());
      if (fs::is_regular_file(plantedStatus)) {
        EXPECT_TRUE(ReadFile(Journal()) == plantedBytes);
      }
      EXPECT_FALSE(fs::exists(dir.File("made-through-link"))) << "nothing written through a link";

      if (writer >= 0)
        close(writer);
      fs::remove(Journal());
      fs::remove(dir.File("elsewhere"));
      chmod(dir.Path().c_str(), 0700);
    }
  }
}

// A journal of the archive's own beside a complete archive is discarded, even one planted
// with T = 0; discarding by hand removes whatever has the name, a link without its target.
TEST_F(JournalTrustTest, ACompleteArchiveIsKeptAndDiscardingByHandRemovesOnlyTheName) {
  dir.Write("victim.zip.journal", JournalRecord(2, identity, planted));
  std::vector<std::string> notices;
  EXPECT_EQ(Opened(notices), std::vector<std::string>{"doc.txt"});
  EXPECT_TRUE(ReadFile(File()) == victim);
  EXPECT_FALSE(fs::exists(Journal()));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("kept the archive as found"), std::string::npos);

  dir.Write("target", "not to be touched");
  fs::create_symlink(dir.File("target"), Journal());
  notices.clear();
  EXPECT_EQ(Opened(notices, jaDiscard), std::vector<std::string>{"doc.txt"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(Journal())));
  EXPECT_EQ(ReadFile(dir.File("target")), "not to be touched");
  EXPECT_EQ(UpdateFailure(), "");
  EXPECT_EQ(ArchiveNames(File()), (std::vector<std::string>{"doc.txt", "more.txt"}));
}

} // namespace
} // namespace vorlune
