#include "jobs/backup_job.h"
#include "tests/app/window_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"

#include <QTimer>
#include <filesystem>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using jobs::TBackupInputs;

const QDate Monday(2011, 3, 7);

TEST(BackupNames, TheArchiveIsNamedByItsSlot) {
  struct Case {
    int period;
    const char* target;
    const char* name;
  };
  const Case cases[] = {
      {0, "/backup", "/backup/Data.zip"},         {1, "/backup", "/backup/Data-D-Mon.zip"},
      {2, "/backup", "/backup/Data-M-07.zip"},    {2, "/backup/", "/backup/Data-M-07.zip"},
      {3, "/backup", "/backup/Data-Y-03-07.zip"}, {4, "/backup", "/backup/Data-A-11-03-07.zip"},
      {-1, "/backup", "/backup/Data.zip"},
  };
  for (const Case& c : cases) {
    TBackupInputs inputs;
    inputs.targetDirectory = c.target;
    inputs.baseName = "Data";
    inputs.periodIndex = c.period;
    EXPECT_EQ(jobs::ArchiveFileName(inputs, Monday), c.name) << c.period << " " << c.target;
  }
}

TEST(BackupLog, RecordsLineUpTheirColumns) {
  const QString stamp = jobs::RunStamp(QDateTime(Monday, QTime(23, 30)));
  EXPECT_EQ(stamp, "07/03/2011 23:30:00");
  EXPECT_EQ(jobs::RunStamp(QDateTime(Monday, QTime(0, 0))), "07/03/2011");
  EXPECT_EQ(jobs::LogFileName("/opt/v", Monday), "/opt/v/Log/Vorlune/Vorlune201103.log");
  EXPECT_EQ(jobs::LogRecord(stamp, "OK", "/data/*.*", "/backup/Data-M-07.zip").toStdString(),
            "*\r\n07/03/2011 23:30:00 - OK         - Backup : /data/*.*\r\n" +
                std::string(32, ' ') + " - Zip To : /backup/Data-M-07.zip\r\n");
  EXPECT_EQ(jobs::LogRecord(stamp, "Cancelled", "m", "z").mid(25, 13), "Cancelled  - ");
  EXPECT_EQ(jobs::LogRecord(stamp, "OK", "m", "z", 2).split('\n').size(), 5)
      << "skipped files add a fourth line";
  EXPECT_EQ(jobs::PadRight("Failed", 10), "Failed    ");
  EXPECT_EQ(jobs::PadRight("LongerThanTen", 10), "LongerThanTen");
}

class BackupTest : public WindowTest {
protected:
  BackupTest() {
    WriteTree(dir_.File("source"), {{"a.txt", Text(5000)}, {"sub/b.txt", "beta"}, {"empty/", ""}});
    SetNow("2011-03-07T23:30:00");
  }

  app::TfrmMainMenu& StartDirectoryBackup(const std::string& source, int period = 2) {
    WriteSettings("[Backup]\nDirectory=" + source + "\nToDirectory=" + dir_.File("target") +
                  "\nKeep=" + std::to_string(period) + "\nType=1\n");
    app::TfrmMainMenu& w = Start();
    w.Timer1Timer();
    return w;
  }
  std::string Archive() const { return dir_.File("target/source-M-07.zip"); }
  std::string Log() const { return dir_.File("Log/Vorlune/Vorlune201103.log"); }
  std::string Record(const std::string& status, const std::string& mask,
                     const std::string& archive) const {
    return jobs::LogRecord("07/03/2011 23:30:00", QString::fromStdString(status),
                           QString::fromStdString(mask), QString::fromStdString(archive))
        .toStdString();
  }
  // Runs `action` at the first moment the running backup lets events through.
  static void DuringTheRun(std::function<void()> action) {
    QTimer::singleShot(0, std::move(action));
  }
  std::vector<std::string> FilesIn(const std::string& directory) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(BackupTest, ADirectoryBackupArchivesTheTreeAndLogsIt) {
  app::TfrmMainMenu& w = StartDirectoryBackup(dir_.File("source"));
  w.TeButtonBackup->click();
  EXPECT_EQ(ReadFile(Log()), Record("OK", dir_.File("source") + "/*.*", Archive()));
  EXPECT_EQ(FilesIn(dir_.File("target")), std::vector<std::string>{"source-M-07.zip"});
  EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(Archive())), 0);
  ASSERT_EQ(
      RunCommand("unzip -qq " + ShellQuote(Archive()) + " -d " + ShellQuote(dir_.File("out"))), 0);
  ExpectSameTree("unzip", ListTree(dir_.File("source")), ListTree(dir_.File("out")));
  EXPECT_FALSE(w.frmProgress->isVisible());
  EXPECT_EQ(w.KHTrayIcon1->icon().cacheKey(), w.ImMin.cacheKey());

  SetNow("2011-03-07T23:45:00");
  w.TeButtonBackup->click();
  SetNow("2011-04-02T08:00:00");
  w.TeButtonBackup->click();
  EXPECT_EQ(ReadFile(Log()).size(),
            2 * Record("OK", dir_.File("source") + "/*.*", Archive()).size())
      << "appended";
  EXPECT_TRUE(fs::exists(dir_.File("Log/Vorlune/Vorlune201104.log")));
  EXPECT_TRUE(fs::exists(dir_.File("target/source-M-02.zip")));
}

TEST_F(BackupTest, ASourceWithATrailingSeparatorIsLoggedAsItStands) {
  app::TfrmMainMenu& w = StartDirectoryBackup(dir_.File("source/"), 0);
  w.cxTextEditFilename->setText("tree");
  w.TeButtonBackup->click();
  EXPECT_EQ(ReadFile(Log()), Record("OK", dir_.File("source//*.*"), dir_.File("target/tree.zip")));
  EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(dir_.File("target/tree.zip"))), 0);
}

TEST_F(BackupTest, AFileBackupArchivesTheFileAlone) {
  WriteSettings("[Backup]\nFile=" + dir_.File("source/a.txt") +
                "\nToDirectory=" + dir_.File("target/") + "\nKeep=0\nType=0\n");
  app::TfrmMainMenu& w = Start();
  w.Timer1Timer();
  w.TeButtonBackup->click();
  EXPECT_EQ(w.BackupJob().SourceDir().toStdString(), dir_.File("source"));
  EXPECT_EQ(ReadFile(Log()), Record("OK", dir_.File("source/a.txt"), dir_.File("target/a.zip")));
  std::string listing;
  RunCommand("unzip -Z1 " + ShellQuote(dir_.File("target/a.zip")), &listing);
  EXPECT_EQ(listing, "a.txt\n");
}

TEST_F(BackupTest, ASecondRunReplacesTheSlotAndAFailedRunKeepsIt) {
  app::TfrmMainMenu& w = StartDirectoryBackup(dir_.File("source"));
  w.TeButtonBackup->click();
  WriteTree(dir_.File("source"), {{"new.txt", "new"}});
  w.TeButtonBackup->click();
  std::string listing;
  RunCommand("unzip -Z1 " + ShellQuote(Archive()), &listing);
  EXPECT_NE(listing.find("new.txt"), std::string::npos) << "replaced";
  const std::string previous = ReadFile(Archive());

  prompts_->confirmAnswers = {platform::TPromptResult::prAbort};
  DuringTheRun([this] { fs::remove(dir_.File("source/sub/b.txt")); });
  w.TeButtonBackup->click();
  EXPECT_EQ(ReadFile(Archive()), previous);
  EXPECT_EQ(FilesIn(dir_.File("target")), std::vector<std::string>{"source-M-07.zip"});
  const std::string log = ReadFile(Log());
  EXPECT_EQ(
      log.substr(log.size() - Record("Failed", dir_.File("source") + "/*.*", Archive()).size()),
      Record("Failed", dir_.File("source") + "/*.*", Archive()));
}

TEST_F(BackupTest, SkippedFilesAreNotAPlainOk) {
  app::TfrmMainMenu& w = StartDirectoryBackup(dir_.File("source"));
  prompts_->confirmAnswers = {platform::TPromptResult::prIgnore};
  DuringTheRun([this] { fs::remove(dir_.File("source/sub/b.txt")); });
  w.TeButtonBackup->click();
  const std::string log = ReadFile(Log());
  EXPECT_EQ(log, jobs::LogRecord("07/03/2011 23:30:00", "OK",
                                 QString::fromStdString(dir_.File("source") + "/*.*"),
                                 QString::fromStdString(Archive()), 1)
                     .toStdString());
  EXPECT_NE(log.find(" - Skipped: 1 file was not archived\r\n"), std::string::npos);
}

TEST_F(BackupTest, ACancelledRunLogsCancelledAndKeepsThePreviousArchive) {
  app::TfrmMainMenu& w = StartDirectoryBackup(dir_.File("source"));
  w.TeButtonBackup->click();
  const std::string previous = ReadFile(Archive());
  const std::string okRecord = ReadFile(Log());

  SetNow("2011-03-07T23:31:00");
  DuringTheRun([&w] {
    EXPECT_TRUE(w.frmProgress->isVisible());
    w.frmProgress->TebtCancel->click();
  });
  w.TeButtonBackup->click();
  EXPECT_FALSE(w.frmProgress->isVisible());
  EXPECT_EQ(w.KHTrayIcon1->icon().cacheKey(), w.ImMin.cacheKey());
  EXPECT_EQ(ReadFile(Archive()), previous);
  EXPECT_EQ(FilesIn(dir_.File("target")), std::vector<std::string>{"source-M-07.zip"});
  EXPECT_EQ(ReadFile(Log()),
            okRecord + jobs::LogRecord("07/03/2011 23:31:00", "Cancelled",
                                       QString::fromStdString(dir_.File("source") + "/*.*"),
                                       QString::fromStdString(Archive()))
                           .toStdString());

  w.frmProgress->TebtCancel->click();
  EXPECT_EQ(ReadFile(Log()).size(), okRecord.size() * 2) << "no record outside a run";
  EXPECT_TRUE(prompts_->questions.empty());
}

TEST_F(BackupTest, OneRunAtATime) {
  app::TfrmMainMenu& w = StartDirectoryBackup(dir_.File("source"));
  int nested = 0;
  DuringTheRun([&] {
    ++nested;
    w.TeButtonBackup->click();
  });
  w.TeButtonBackup->click();
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(ReadFile(Log()), Record("OK", dir_.File("source") + "/*.*", Archive()));
}

TEST_F(BackupTest, NobodyIsAskedDuringAnUnattendedRun) {
  WriteSettings("[Backup]\nDirectory=" + dir_.File("source") +
                "\nToDirectory=" + dir_.File("target") + "\nKeep=2\nType=1\n");
  app::TfrmMainMenu& w = Start({"-a"});
  DuringTheRun([this] { fs::remove(dir_.File("source/sub/b.txt")); });
  w.Timer1Timer();
  EXPECT_TRUE(prompts_->questions.empty());
  EXPECT_EQ(ReadFile(Log()), Record("Failed", dir_.File("source") + "/*.*", Archive()));
  EXPECT_FALSE(fs::exists(Archive()));
  EXPECT_TRUE(w.Closed());
}

TEST_F(BackupTest, ProgressMovesTheBarsAndTheTrayIcon) {
  app::TfrmMainMenu& w = Start();
  struct Case {
    double progress;
    int bar;
    bool working; // ImRun, else ImWIP
  };
  const Case cases[] = {{2.5, 2, true}, {3.5, 4, true}, {3.4, 3, false}, {99.9, 100, true}};
  for (const Case& c : cases) {
    bool cancel = true;
    w.ArchiverFileProgress("sub/b.txt", c.progress, poAdd, ppProcess, cancel);
    EXPECT_FALSE(cancel);
    EXPECT_EQ(w.frmProgress->cxgFile->value(), c.bar) << c.progress;
    EXPECT_EQ(w.KHTrayIcon1->icon().cacheKey(), (c.working ? w.ImRun : w.ImWIP).cacheKey())
        << c.progress;
  }
  EXPECT_EQ(w.frmProgress->lbFile->text(), "sub/b.txt");
  bool cancel = false;
  w.frmProgress->Cancelled = true;
  w.ArchiverOverallProgress(0, poAdd, ppStart, cancel);
  EXPECT_FALSE(cancel) << "showing the window clears the flag";
  EXPECT_TRUE(w.frmProgress->isVisible());
  w.ArchiverOverallProgress(100, poAdd, ppEnd, cancel);
  EXPECT_FALSE(w.frmProgress->isVisible());
}

} // namespace
} // namespace vorlune::testing
