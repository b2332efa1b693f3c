// What a restore does with what already stands where an entry goes.
#include "jobs/restore_job.h"
#include "platform/filesystem.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <QDateTime>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using jobs::TOverwritePolicy;
using platform::TPromptResult;

const std::string AllRestored = "All files were added and extracted successfully.";

// The archived files' date: local noon, on an even second as MS-DOS time holds it.
std::int64_t ArchivedTime() {
  return QDateTime(QDate(2021, 3, 10), QTime(12, 0, 0)).toSecsSinceEpoch();
}

void SetTime(const std::string& path, std::int64_t unixTime, std::chrono::milliseconds extra = {}) {
  const auto when = std::chrono::sys_seconds(std::chrono::seconds(unixTime)) + extra;
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

class RestoreConflictTest : public ::testing::Test {
protected:
  // Each of `names`, in this order, archived with the content "archived <name>" at
  // ArchivedTime().
  void Archive(const std::vector<std::string>& names) const {
    TVZArchiver archiver;
    archiver.SetFileName(dir_.WideFile("data.zip"));
    archiver.OpenArchive();
    archiver.SetBaseDir(dir_.WideFile("source"));
    for (const std::string& name : names) {
      dir_.Write("source/" + name, "archived " + name);
      SetTime(dir_.File("source/" + name), ArchivedTime());
      archiver.AddFiles(dir_.WideFile("source/" + name), 10431, u"");
    }
    archiver.CloseArchive();
  }
  // Writes "mine" at out/`name`, `age` seconds from the archived date.
  void Mine(const std::string& name, std::int64_t age, std::chrono::milliseconds extra = {}) const {
    dir_.Write("out/" + name, "mine");
    SetTime(dir_.File("out/" + name), ArchivedTime() + age, extra);
  }
  jobs::TRestoreOutcome Restore(TOverwritePolicy policy,
                                jobs::TRunMode mode = jobs::TRunMode::rmInteractive) {
    jobs::TRestoreRequest request;
    request.Archive = QString::fromStdString(dir_.File("data.zip"));
    request.Target = QString::fromStdString(dir_.File("out"));
    request.Policy = policy;
    request.Mode = mode;
    return job_.Run(request);
  }

  TempDir dir_;
  ScopedPrompts prompts_;
  jobs::TRestoreJob job_;
};

// Every policy against every thing that may stand at the entry's name: what is on disk
// afterwards, and the line that says so. A link is replaced itself, never written through.
TEST_F(RestoreConflictTest, EachPolicyMeetsWhatStandsOnDisk) {
  enum TOnDisk { Newer, Older, Same, Absent, Folder, Link };
  const char* const onDiskNames[] = {"newer", "older", "same", "absent", "a folder", "a link"};
  constexpr std::int64_t Day = 86400;
  const char* const archived = "archived a.txt";
  const struct {
    TOverwritePolicy policy;
    TOnDisk onDisk;
    const char* content; // of out/a.txt afterwards; nullptr: it is the folder or link still
    const char* line;    // the last line of the summary; nullptr: the summary of success
    int questions;       // asked of the person, each answered Overwrite
  } cases[] = {
      {TOverwritePolicy::opNever, Newer, "mine", "a.txt: kept, the file on disk is newer", 0},
      {TOverwritePolicy::opNever, Older, "mine", "a.txt: kept, files on disk are never overwritten",
       0},
      {TOverwritePolicy::opNever, Same, "mine",
       "a.txt: kept, the file on disk has the archived date", 0},
      {TOverwritePolicy::opNever, Absent, archived, nullptr, 0},
      {TOverwritePolicy::opNever, Folder, nullptr, "a.txt: a folder stands at its name", 0},
      {TOverwritePolicy::opNever, Link, nullptr, "a.txt: kept, files on disk are never overwritten",
       0},

      {TOverwritePolicy::opIfNewer, Newer, "mine", "a.txt: kept, the file on disk is newer", 0},
      {TOverwritePolicy::opIfNewer, Older, archived, "a.txt: replaced the older file on disk", 0},
      {TOverwritePolicy::opIfNewer, Same, "mine",
       "a.txt: kept, the file on disk has the archived date", 0},
      {TOverwritePolicy::opIfNewer, Absent, archived, nullptr, 0},
      {TOverwritePolicy::opIfNewer, Folder, nullptr, "a.txt: a folder stands at its name", 0},
      {TOverwritePolicy::opIfNewer, Link, nullptr, "a.txt: kept, a link stands at its name", 0},

      {TOverwritePolicy::opAsk, Newer, "mine", "a.txt: kept, the file on disk is newer", 0},
      {TOverwritePolicy::opAsk, Older, archived, "a.txt: replaced the older file on disk", 1},
      {TOverwritePolicy::opAsk, Same, "mine", "a.txt: kept, the file on disk has the archived date",
       0},
      {TOverwritePolicy::opAsk, Absent, archived, nullptr, 0},
      {TOverwritePolicy::opAsk, Folder, nullptr, "a.txt: a folder stands at its name", 0},
      {TOverwritePolicy::opAsk, Link, archived, "a.txt: replaced a link that stood at its name", 1},

      {TOverwritePolicy::opAlways, Newer, archived, "a.txt: replaced the newer file on disk", 0},
      {TOverwritePolicy::opAlways, Older, archived, "a.txt: replaced the older file on disk", 0},
      {TOverwritePolicy::opAlways, Same, archived,
       "a.txt: replaced the file on disk of the same date", 0},
      {TOverwritePolicy::opAlways, Absent, archived, nullptr, 0},
      {TOverwritePolicy::opAlways, Folder, nullptr, "a.txt: a folder stands at its name", 0},
      {TOverwritePolicy::opAlways, Link, archived, "a.txt: replaced a link that stood at its name",
       0},
  };
  Archive({"a.txt"});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.policy)) + ", on disk " + onDiskNames[c.onDisk]);
    RemoveTree(dir_.File("out"));
    fs::create_directories(dir_.File("out"));
    dir_.Write("elsewhere.txt", "elsewhere");
    switch (c.onDisk) {
    case Newer:
      Mine("a.txt", Day);
      break;
    case Older:
      Mine("a.txt", -Day);
      break;
    case Same: // written a moment after the backup's two-second step began
      Mine("a.txt", 1, std::chrono::milliseconds(500));
      break;
    case Absent:
      break;
    case Folder:
      dir_.Write("out/a.txt/inside.txt", "inside");
      break;
    case Link:
      fs::create_symlink("../elsewhere.txt", dir_.File("out/a.txt"));
      break;
    }
    prompts_->questions.clear();
    prompts_->confirmAnswers = {TPromptResult::prOverwrite};

    const jobs::TRestoreOutcome outcome = Restore(c.policy);

    const std::string summary = outcome.Summary().toStdString();
    if (c.line)
      EXPECT_EQ(summary.substr(summary.rfind('\n') + 1), c.line) << summary;
    else
      EXPECT_EQ(summary, AllRestored);
    EXPECT_EQ(outcome.Complete(), c.onDisk != Folder) << summary;
    if (c.content) {
      EXPECT_FALSE(fs::is_symlink(dir_.File("out/a.txt")));
      EXPECT_EQ(ReadFile(dir_.File("out/a.txt")), c.content);
    } else if (c.onDisk == Folder) {
      EXPECT_EQ(ReadFile(dir_.File("out/a.txt/inside.txt")), "inside");
    } else {
      EXPECT_EQ(fs::read_symlink(dir_.File("out/a.txt")), "../elsewhere.txt");
    }
    EXPECT_EQ(ReadFile(dir_.File("elsewhere.txt")), "elsewhere");
    EXPECT_EQ(prompts_->questions.size(), static_cast<std::size_t>(c.questions));
  }
}

// Keep both puts the restored copy beside the file on disk, under a name that is free; an
// answer for all is asked once; a box closed without an answer keeps the file.
TEST_F(RestoreConflictTest, ThePersonsAnswersOnceOrForAll) {
  Archive({"a.txt", "b", "c.tar.gz"});
  const struct {
    std::deque<TPromptResult> answers;
    std::vector<std::string> lines; // after the counts
    std::size_t questions;
  } cases[] = {
      {{TPromptResult::prKeepBothAll},
       {"a.txt: kept both, restored as \"a (restored 2).txt\"",
        "b: kept both, restored as \"b (restored)\"",
        "c.tar.gz: kept both, restored as \"c.tar (restored).gz\""},
       1},
      {{TPromptResult::prKeep, TPromptResult::prOverwriteAll},
       {"b: replaced the older file on disk", "c.tar.gz: replaced the older file on disk",
        "a.txt: kept, as chosen"},
       2},
      {{}, // every box closed
       {"a.txt: kept, the question was not answered", "b: kept, the question was not answered",
        "c.tar.gz: kept, the question was not answered"},
       3},
  };
  for (const auto& c : cases) {
    RemoveTree(dir_.File("out"));
    for (const char* name : {"a.txt", "b", "c.tar.gz"})
      Mine(name, -60);
    dir_.Write("out/a (restored).txt", "an earlier restore");
    prompts_->questions.clear();
    prompts_->confirmAnswers = c.answers;

    const jobs::TRestoreOutcome outcome = Restore(TOverwritePolicy::opAsk);

    QStringList lines = outcome.Summary().split('\n');
    lines.removeFirst();
    std::vector<std::string> got;
    for (const QString& line : lines)
      got.push_back(line.toStdString());
    EXPECT_EQ(got, c.lines);
    EXPECT_TRUE(outcome.Complete());
    EXPECT_EQ(prompts_->questions.size(), c.questions);
    EXPECT_EQ(ReadFile(dir_.File("out/a (restored).txt")), "an earlier restore");
  }
  EXPECT_EQ(prompts_->questions.front().buttons, platform::TPromptButtons::pbOverwriteKeepKeepBoth);
  EXPECT_NE(prompts_->questions.front().text.find("older than the one in the backup"),
            std::string::npos);
}

// A link among the destination's folders would carry the file elsewhere: the entry is left
// out with the reason, nothing is written where the link leads, and the rest comes out.
TEST_F(RestoreConflictTest, NothingIsRestoredThroughALinkInTheDestination) {
  Archive({"a.txt", "sub/b.txt"});
  fs::create_directories(dir_.File("out"));
  fs::create_directories(dir_.File("elsewhere"));
  fs::create_directory_symlink("../elsewhere", dir_.File("out/sub"));

  const jobs::TRestoreOutcome outcome =
      Restore(TOverwritePolicy::opAlways, jobs::TRunMode::rmLeaveOut);

  EXPECT_TRUE(fs::is_empty(dir_.File("elsewhere")));
  EXPECT_EQ(ReadFile(dir_.File("out/a.txt")), "archived a.txt");
  EXPECT_FALSE(outcome.Complete());
  ASSERT_EQ(outcome.Problems.size(), 1) << outcome.Summary().toStdString();
  EXPECT_TRUE(outcome.Problems[0].startsWith("sub/b.txt: ")) << outcome.Problems[0].toStdString();
  EXPECT_NE(outcome.Problems[0].indexOf("symbolic link"), -1) << outcome.Problems[0].toStdString();
  EXPECT_TRUE(prompts_->questions.empty());
}

// With nobody to ask, a password given beforehand that does not fit leaves the entry out and
// says why; the right one restores it.
TEST_F(RestoreConflictTest, APasswordGivenBeforehandOpensTheBackupOrIsSaidToBeWrong) {
  dir_.Write("source/a.txt", Text(2000));
  TVZArchiver archiver;
  archiver.SetFileName(dir_.WideFile("data.zip"));
  archiver.OpenArchive();
  archiver.SetPassword("secret");
  archiver.SetBaseDir(dir_.WideFile("source"));
  archiver.AddFiles(dir_.WideFile("source/*.*"), 10431, u"");
  archiver.CloseArchive();
  std::string wrong;
  for (int i = 0; wrong.empty(); ++i)
    if (FirstCheckRefuses(dir_.File("data.zip"), "wrong" + std::to_string(i)))
      wrong = "wrong" + std::to_string(i);

  for (const std::string& password : {wrong, std::string("secret")}) {
    RemoveTree(dir_.File("out"));
    jobs::TRestoreRequest request;
    request.Archive = QString::fromStdString(dir_.File("data.zip"));
    request.Target = QString::fromStdString(dir_.File("out"));
    request.Password = password;
    request.Mode = jobs::TRunMode::rmLeaveOut;
    const jobs::TRestoreOutcome outcome = job_.Run(request);
    if (password == wrong) {
      EXPECT_EQ(outcome.Problems, QStringList{"a.txt: the password is wrong"});
      EXPECT_FALSE(fs::exists(dir_.File("out/a.txt")));
    } else {
      EXPECT_EQ(outcome.Summary().toStdString(), AllRestored);
      EXPECT_EQ(ReadFile(dir_.File("out/a.txt")), Text(2000));
    }
  }
  EXPECT_TRUE(prompts_->questions.empty());
}

TEST(RestoredCopyName, GoesBeforeTheLastExtensionAndNotIntoAHiddenName) {
  TempDir dir;
  dir.Write("x (restored).txt", "");
  const struct {
    const char* name;
    const char* copy;
  } cases[] = {{"report.txt", "report (restored).txt"},
               {"Makefile", "Makefile (restored)"},
               {".bashrc", ".bashrc (restored)"},
               {"x.txt", "x (restored 2).txt"}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::WideToUtf8(jobs::RestoredCopyName(dir.WideFile(c.name))), dir.File(c.copy));
}

} // namespace
} // namespace vorlune::testing
