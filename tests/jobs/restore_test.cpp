#include "jobs/restore_job.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using jobs::TRunStatus;
using platform::TPromptResult;

const std::string AllRestored = "All files were added and extracted successfully.";

class RestoreTest : public ::testing::Test {
protected:
  RestoreTest() {
    WriteTree(dir_.File("source"), {{"a.txt", Text(3000)}, {"sub/b.txt", "beta"}});
    Add("data.zip", "*.*");
  }
  // Adds what `mask` selects below source/ to `archive`, made when missing, at `mode`, with
  // `password` when it is not empty, under the name `storedAs` when that is given.
  void Add(const std::string& archive, const std::string& mask, int mode = 6,
           const std::string& password = {}, const std::string& storedAs = {}) const {
    TVZArchiver archiver;
    archiver.SetFileName(dir_.WideFile(archive));
    archiver.OpenArchive();
    archiver.SetCompressionMode(mode);
    archiver.SetPassword(password);
    if (!storedAs.empty())
      archiver.OnStoreFile = [&](TVZBaseArchiver*, WideString& name, std::uint32_t&, std::string&,
                                 const WideString&) { name = platform::Utf8ToWide(storedAs); };
    archiver.SetBaseDir(dir_.WideFile("source"));
    archiver.AddFiles(dir_.WideFile("source/" + mask), 10431, u"");
    archiver.CloseArchive();
  }
  jobs::TRestoreOutcome Restore(const std::string& archive) {
    return job_.Run(QString::fromStdString(dir_.File(archive)),
                    QString::fromStdString(dir_.File("out")));
  }
  // A wrong password that the check of `archive`'s encrypted entry refuses.
  std::string RefusedPassword(const std::string& archive) const {
    for (int i = 0;; ++i)
      if (const std::string candidate = "wrong" + std::to_string(i);
          FirstCheckRefuses(dir_.File(archive), candidate))
        return candidate;
  }
  std::vector<std::string> Informed() {
    std::vector<std::string> texts;
    for (const auto& question : prompts_->questions)
      if (question.isInformation)
        texts.push_back(question.text);
    return texts;
  }

  TempDir dir_;
  ScopedPrompts prompts_;
  jobs::TRestoreJob job_;
};

TEST_F(RestoreTest, RestoresEveryEntryIntoANewDirectoryAndLeavesTheArchive) {
  const auto before = fs::last_write_time(dir_.File("data.zip"));
  const std::string bytes = ReadFile(dir_.File("data.zip"));
  const jobs::TRestoreOutcome outcome = Restore("data.zip");
  ExpectSameTree("restore", ListTree(dir_.File("source")), ListTree(dir_.File("out")));
  EXPECT_EQ(outcome.Summary().toStdString(), AllRestored);
  EXPECT_EQ(outcome.Restored, outcome.Total);
  EXPECT_EQ(Informed(), (std::vector<std::string>{dir_.File("data.zip"), dir_.File("out")}));
  EXPECT_EQ(ReadFile(dir_.File("data.zip")), bytes);
  EXPECT_EQ(fs::last_write_time(dir_.File("data.zip")), before);
}

// Folders come back with their own times, not the time of the restore.
TEST_F(RestoreTest, RestoredFoldersKeepTheirArchivedTimes) {
  const fs::file_time_type folder =
      fs::last_write_time(dir_.File("source")) - std::chrono::hours(50);
  const fs::file_time_type file = folder - std::chrono::hours(30);
  fs::last_write_time(dir_.File("source/sub/b.txt"), file);
  fs::last_write_time(dir_.File("source/sub"), folder);
  Add("times.zip", "*.*");
  Restore("times.zip");
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(dir_.File("out/sub"))),
            std::chrono::floor<std::chrono::seconds>(folder));
  EXPECT_EQ(
      std::chrono::floor<std::chrono::seconds>(fs::last_write_time(dir_.File("out/sub/b.txt"))),
      std::chrono::floor<std::chrono::seconds>(file));
}

// Names picked in the tree are taken as they are stored: neither a wildcard in a name nor a
// sibling that differs only in case brings more back.
TEST_F(RestoreTest, ChosenNamesTakeExactlyTheirEntriesAndTheContentOfChosenFolders) {
  WriteTree(dir_.File("source"), {{"a*.txt", "star"},
                                  {"ab.txt", "b"},
                                  {"Readme.txt", "r"},
                                  {"README.txt", "R"},
                                  {"sub/c.txt", "c"},
                                  {"subway/d.txt", "d"}});
  Add("names.zip", "*.*");
  jobs::TRestoreRequest request;
  request.Archive = QString::fromStdString(dir_.File("names.zip"));
  request.Target = QString::fromStdString(dir_.File("out"));
  request.Chosen = {"a*.txt", "Readme.txt", "sub/"};
  request.Mode = jobs::TRunMode::rmLeaveOut;
  const jobs::TRestoreOutcome outcome = job_.Run(request);
  EXPECT_TRUE(outcome.Complete()) << outcome.Summary().toStdString();
  std::vector<std::string> names;
  for (const auto& [name, path] : ListTree(dir_.File("out")))
    names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Readme.txt", "a*.txt", "sub/", "sub/b.txt", "sub/c.txt"}));
}

TEST_F(RestoreTest, AMissingArchiveSaysSoAndCreatesNoFile) {
  const jobs::TRestoreOutcome outcome = Restore("missing.zip");
  EXPECT_EQ(outcome.Status, TRunStatus::rsFailed);
  EXPECT_NE(outcome.Summary().indexOf("missing.zip"), -1);
  EXPECT_EQ(outcome.Summary().indexOf("successfully"), -1);
  EXPECT_TRUE(fs::is_empty(dir_.File("out")));
}

TEST_F(RestoreTest, ACancelledRestoreStopsAndSaysSo) {
  job_.Listener.FileProgress = [this](const QString&, double) { job_.Cancel(); };
  const jobs::TRestoreOutcome outcome = Restore("data.zip");
  EXPECT_EQ(outcome.Status, TRunStatus::rsCancelled);
  EXPECT_TRUE(outcome.Summary().startsWith("The restore was cancelled.\n"));
  EXPECT_FALSE(fs::exists(dir_.File("out/sub/b.txt")));
}

// Each archive loses one entry on the way out; the summary counts and names it.
TEST_F(RestoreTest, EveryEntryLeftOutIsCountedAndNamed) {
  // An entry encrypted with a password the user does not know.
  Add("locked.zip", "a.txt", 6, "secret");
  Add("locked.zip", "sub/b.txt");
  // A stored entry whose data no longer fits its CRC.
  Add("crc.zip", "a.txt", 0);
  Add("crc.zip", "sub/b.txt", 0);
  std::string crc = ReadFile(dir_.File("crc.zip"));
  crc[crc.find(ReadFile(dir_.File("source/a.txt")).substr(0, 100)) + 100] ^= 0x55;
  std::ofstream(dir_.File("crc.zip"), std::ios::binary) << crc;
  // A name that would leave the destination.
  Add("escape.zip", "a.txt", 6, {}, "../evil.txt");
  Add("escape.zip", "sub/b.txt");

  struct Case {
    const char* archive;
    const char* left;   // the entry left out, as the summary names it
    const char* reason; // part of the reason given
  };
  const Case cases[] = {{"locked.zip", "a.txt", "no password was given"},
                        {"crc.zip", "a.txt", "Native error"},
                        {"escape.zip", "../evil.txt", "Native error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::remove_all(dir_.File("out"));
    prompts_->questions.clear();
    prompts_->confirmAnswers = {TPromptResult::prIgnore};
    prompts_->passwordAnswers = {{true, RefusedPassword("locked.zip")}, {false, ""}};
    const jobs::TRestoreOutcome outcome = Restore(c.archive);
    EXPECT_EQ(outcome.Status, TRunStatus::rsOk);
    EXPECT_EQ(outcome.Total, 2);
    EXPECT_EQ(outcome.Restored, 1);
    const QStringList lines = outcome.Summary().split('\n');
    ASSERT_EQ(lines.size(), 2) << outcome.Summary().toStdString();
    EXPECT_EQ(lines[0], "1 of 2 entries restored.");
    EXPECT_TRUE(lines[1].startsWith(QString(c.left) + ": ")) << lines[1].toStdString();
    EXPECT_NE(lines[1].indexOf(c.reason), -1) << lines[1].toStdString();
    EXPECT_FALSE(fs::exists(dir_.File("evil.txt")));
  }
}

TEST_F(RestoreTest, AWrongPasswordIsSaidToBeWrongBeforeItIsAskedAgain) {
  Add("locked.zip", "a.txt", 6, "secret");
  prompts_->passwordAnswers = {{true, RefusedPassword("locked.zip")}, {true, "secret"}};
  const jobs::TRestoreOutcome outcome = Restore("locked.zip");
  EXPECT_EQ(outcome.Summary().toStdString(), AllRestored);
  std::vector<std::string> asked;
  for (const auto& question : prompts_->questions)
    asked.push_back(question.isPassword ? "password" : question.text);
  EXPECT_EQ(asked, (std::vector<std::string>{dir_.File("locked.zip"), dir_.File("out"), "password",
                                             "The password for \"a.txt\" is wrong.", "password"}));
  EXPECT_EQ(ReadFile(dir_.File("out/a.txt")), ReadFile(dir_.File("source/a.txt")));
}

TEST_F(RestoreTest, ATruncatedArchiveIsReportedDamaged) {
  const std::string bytes = ReadFile(dir_.File("data.zip"));
  std::ofstream(dir_.File("cut.zip"), std::ios::binary)
      << bytes.substr(0, bytes.rfind("PK\x01\x02"));
  const jobs::TRestoreOutcome outcome = Restore("cut.zip");
  EXPECT_TRUE(outcome.Damaged());
  EXPECT_NE(outcome.Summary().indexOf("The archive is damaged"), -1);
  EXPECT_EQ(outcome.Summary().indexOf("successfully"), -1);
}

} // namespace
} // namespace vorlune::testing
