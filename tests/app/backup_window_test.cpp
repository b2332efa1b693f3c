// The window as it watches its jobs: progress, cancel, quit, and what it tells the user.
#include "tests/app/window_fixture.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"

#include <QTimer>
#include <filesystem>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using platform::TPromptResult;

class BackupWindowTest : public WindowTest {
protected:
  BackupWindowTest() {
    WriteTree(dir_.File("source"), {{"a.txt", Text(5000)}, {"sub/b.txt", "beta"}, {"empty/", ""}});
    SetNow("2011-03-07T23:30:00");
  }
  app::TfrmMainMenu& StartBackupWindow(const std::string& extra = "") {
    WriteSettings("[Backup]\nDirectory=" + dir_.File("source") +
                  "\nToDirectory=" + dir_.File("target") + "\nKeep=2\nType=1\n" + extra);
    app::TfrmMainMenu& w = Start();
    w.Timer1Timer();
    return w;
  }
  std::string Archive() const { return dir_.File("target/source-M-07.zip"); }
  std::string Log() const { return ReadFile(dir_.File("Log/Vorlune/Vorlune201103.log")); }
  // The status word of the log's last record.
  std::string LastStatus() const {
    const std::string log = Log();
    const std::size_t at = log.rfind(" - ", log.rfind(" - Backup : ") - 1);
    return log.substr(at + 3, 10);
  }
  void ExpectIdle(app::TfrmMainMenu& w) {
    EXPECT_FALSE(w.frmProgress->isVisible());
    EXPECT_EQ(w.frmProgress->cxgOverall->value(), 0);
    EXPECT_EQ(w.KHTrayIcon1->icon().cacheKey(), w.ImMin.cacheKey());
  }
  // Clicks `button` and waits for the job it starts.
  static void ClickAndSettle(app::TfrmMainMenu& w, QAbstractButton* button) {
    button->click();
    Settle(w);
  }
};

TEST_F(BackupWindowTest, StartBackupArchivesTheTreeLogsItAndGoesIdle) {
  app::TfrmMainMenu& w = StartBackupWindow();
  bool searched = false;
  DuringTheRun(w, [&] {
    searched = w.frmProgress->isVisible() && w.frmProgress->lbFile->text().startsWith("Searching");
  });
  ClickAndSettle(w, w.TeButtonBackup);
  EXPECT_TRUE(searched) << "the search shows the progress window";
  EXPECT_EQ(LastStatus(), "OK        ");
  EXPECT_TRUE(SelfTestProblems(Archive()).empty());
  ExpectIdle(w);
  EXPECT_TRUE(prompts_->questions.empty());
}

TEST_F(BackupWindowTest, CancelWhileSearchingKeepsThePreviousArchive) {
  app::TfrmMainMenu& w = StartBackupWindow();
  ClickAndSettle(w, w.TeButtonBackup);
  const std::string previous = ReadFile(Archive());
  DuringTheRun(w, [&w] { w.frmProgress->TebtCancel->click(); });
  ClickAndSettle(w, w.TeButtonBackup);
  EXPECT_EQ(LastStatus(), "Cancelled ");
  EXPECT_EQ(ReadFile(Archive()), previous);
  ExpectIdle(w);
}

TEST_F(BackupWindowTest, AFailedRunShowsWhyAndGoesIdle) {
  app::TfrmMainMenu& w = StartBackupWindow();
  fs::remove_all(dir_.File("source"));
  ClickAndSettle(w, w.TeButtonBackup);
  EXPECT_EQ(LastStatus(), "Failed    ");
  ASSERT_EQ(prompts_->questions.size(), 1u);
  EXPECT_EQ(prompts_->questions[0].text,
            "Cannot read the source \"" + dir_.File("source") + "\": No such file or directory");
  ExpectIdle(w);
}

TEST_F(BackupWindowTest, AnEmptyBackupDirectoryIsRefusedBeforeAnythingRuns) {
  WriteSettings("[Backup]\nToDirectory=" + dir_.File("target") + "\nType=1\n");
  app::TfrmMainMenu& w = Start();
  w.Timer1Timer();
  ClickAndSettle(w, w.TeButtonBackup);
  ASSERT_EQ(prompts_->questions.size(), 1u);
  EXPECT_EQ(prompts_->questions[0].text, "Nothing to back up: choose a source first.");
  EXPECT_FALSE(fs::exists(dir_.File("Log/Vorlune/Vorlune201103.log")));
  EXPECT_FALSE(fs::exists(dir_.File("target")));
}

TEST_F(BackupWindowTest, QuitDuringARunCancelsItThenEnds) {
  app::TfrmMainMenu& w = StartBackupWindow();
  ClickAndSettle(w, w.TeButtonBackup);
  const std::string previous = ReadFile(Archive());
  prompts_->confirmAnswers = {TPromptResult::prYes};
  DuringTheRun(w, [&w] { w.TeButtonQuit->click(); });
  ClickAndSettle(w, w.TeButtonBackup);
  ASSERT_EQ(prompts_->questions.size(), 1u);
  EXPECT_EQ(prompts_->questions[0].text, "Are you sure you want to quit?");
  EXPECT_EQ(LastStatus(), "Cancelled ");
  EXPECT_EQ(ReadFile(Archive()), previous);
  EXPECT_TRUE(w.Closed());
  EXPECT_EQ(exitStatus_, 0);
}

TEST_F(BackupWindowTest, TheQuitQuestionDuringADailyRunIsPutToTheUser) {
  SetNow("2011-03-07T23:29:59");
  app::TfrmMainMenu& w = StartBackupWindow("Auto=1\nAuto_Time=23:30:00\n");
  SetNow("2011-03-07T23:30:00");
  prompts_->confirmAnswers = {TPromptResult::prNo};
  DuringTheRun(w, [&w] { w.TeButtonQuit->click(); });
  Tick(w);
  ASSERT_EQ(prompts_->questions.size(), 1u) << "asked, not answered by the run's silence";
  EXPECT_EQ(LastStatus(), "OK        ");
  EXPECT_FALSE(w.Closed());
}

TEST_F(BackupWindowTest, OneRunAtATime) {
  app::TfrmMainMenu& w = StartBackupWindow();
  int nested = 0;
  DuringTheRun(w, [&] {
    ++nested;
    w.TeButtonBackup->click();
    w.TeButtonRestore->click();
  });
  ClickAndSettle(w, w.TeButtonBackup);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(Log().find("\r\n*\r\n"), std::string::npos) << "one record";
  EXPECT_TRUE(prompts_->questions.empty());
}

TEST_F(BackupWindowTest, ARequestFromASecondStartRunsABackupAndAnswersItsStatus) {
  app::TfrmMainMenu& w = StartBackupWindow();
  // A field that is not valid is not saved, and a second start backs up what is.
  w.cxButtonEditBackupToDir->setText(QString::fromStdString(dir_.Write("elsewhere", "a file")));
  EXPECT_TRUE(w.cxButtonEditBackupToDir->property("invalid").toBool());
  std::vector<int> replies;
  w.Service().RequestBackup([&](int status) { replies.push_back(status); });
  w.Service().RequestBackup([&](int status) { replies.push_back(status); });
  while (replies.size() < 2)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(replies, (std::vector<int>{0, 0}));
  EXPECT_TRUE(SelfTestProblems(Archive()).empty());
  EXPECT_EQ(ReadFile(dir_.File("elsewhere")), "a file");
  EXPECT_FALSE(w.Closed());
}

TEST_F(BackupWindowTest, ProgressMovesTheBarsAndTheTrayIcon) {
  app::TfrmMainMenu& w = Start();
  struct Case {
    double progress;
    int bar;
    bool working; // ImRun, else ImWIP
  };
  const Case cases[] = {{2.5, 2, true}, {3.5, 4, true}, {3.4, 3, false}, {99.9, 100, true}};
  for (const Case& c : cases) {
    w.ArchiverFileProgress("sub/b.txt", c.progress);
    EXPECT_EQ(w.frmProgress->cxgFile->value(), c.bar) << c.progress;
    EXPECT_EQ(w.KHTrayIcon1->icon().cacheKey(), (c.working ? w.ImRun : w.ImWIP).cacheKey())
        << c.progress;
  }
  EXPECT_EQ(w.frmProgress->lbFile->text(), "sub/b.txt");
  w.ArchiverOverallProgress(0, ppStart);
  EXPECT_TRUE(w.frmProgress->isVisible());
  w.ArchiverOverallProgress(100, ppEnd);
  EXPECT_FALSE(w.frmProgress->isVisible());
}

TEST_F(BackupWindowTest, TheProgressWindowCountsTheFilesAndComesBackFromTheTray) {
  app::TfrmMainMenu& w = StartBackupWindow();
  bool back = false;
  DuringTheRun(w, [&] {
    w.frmProgress->close();
    w.Open1->trigger();
    back = w.frmProgress->isVisible();
  });
  QStringList counts;
  // After the window's own handler, which connected first.
  QObject::connect(&w.Service(), &app::BackupService::FileProgress, &w, [&] {
    if (counts.isEmpty() || counts.last() != w.frmProgress->lbCount->text())
      counts << w.frmProgress->lbCount->text();
  });
  ClickAndSettle(w, w.TeButtonBackup);
  EXPECT_TRUE(back) << "closed during the run, the tray brings it back";
  const QString entries = QString::number(ArchiveNames(Archive()).size());
  EXPECT_TRUE(counts.contains("file 1 of " + entries)) << counts.join(", ").toStdString();
  EXPECT_TRUE(counts.contains("file " + entries + " of " + entries));
  EXPECT_TRUE(counts.contains("checking file " + entries + " of " + entries))
      << "the new archive is verified";

  const QString path = "/home/ann/Projects/" + QString(300, u'x') + "/report.final.doc";
  w.frmProgress->ShowFile(path);
  const QString shown = w.frmProgress->lbFile->text();
  EXPECT_TRUE(shown.startsWith("/home/ann") && shown.endsWith("report.final.doc") &&
              shown.contains(QChar(0x2026)))
      << shown.toStdString();
  EXPECT_EQ(w.frmProgress->lbFile->toolTip(), path);

  const jobs::TRunCounts halfway{false, 3, 10, 50 << 20, 100 << 20};
  w.frmProgress->ShowCounts(halfway, 1000);
  EXPECT_EQ(w.frmProgress->lbRate->text(), "") << "not in the first moment";
  w.frmProgress->ShowCounts(halfway, 10000);
  EXPECT_EQ(w.frmProgress->lbCount->text(), "file 3 of 10");
  EXPECT_EQ(w.frmProgress->lbRate->text(), "5.0 MB/s, 10 s left");
  EXPECT_EQ(app::TimeLeftText(200), "3 min 20 s left");
  EXPECT_EQ(app::TimeLeftText(7500), "2 h 5 min left");
}

// The page says why, in its own field: no box, no folder made, no job run.
TEST_F(BackupWindowTest, ARestoreOfAMissingArchiveSaysWhyOnThePage) {
  app::TfrmMainMenu& w = StartBackupWindow();
  w.cxPageControl1->setCurrentWidget(w.cxTabSheetRestore);
  w.cxButtonEditRestoreFile->setText(QString::fromStdString(dir_.File("missing.zip")));
  w.cxButtonEditRestoreToDir->setText(QString::fromStdString(dir_.File("out")));
  ClickAndSettle(w, w.TeButtonRestore);
  EXPECT_TRUE(prompts_->questions.empty());
  EXPECT_TRUE(w.cxMemoRestoreSummary->isVisible());
  EXPECT_TRUE(w.cxMemoRestoreSummary->toPlainText().contains("missing.zip"))
      << w.cxMemoRestoreSummary->toPlainText().toStdString();
  EXPECT_FALSE(fs::exists(dir_.File("out")));
  ExpectIdle(w);
}

// The password set in the window goes to the secret store, never the settings file; the
// encrypted backup restores with the stored password, and asks for one once the store has none.
TEST_F(BackupWindowTest, AnEncryptedBackupRestoresWithTheStoredPasswordOrAsks) {
  app::TfrmMainMenu& w = StartBackupWindow("Encrypt=1\n");
  w.Service().Secrets = std::make_shared<app::TMemoryStore>();
  EXPECT_TRUE(w.cxCheckBoxEncrypt->isChecked());
  prompts_->passwordAnswers.push_back({true, "s3cret"});
  w.TeButtonPassword->click();
  ClickAndSettle(w, w.TeButtonBackup);
  EXPECT_EQ(LastStatus(), "OK        ");
  EXPECT_EQ(RunCommand("7zz t -ps3cret " + ShellQuote(Archive()) + " >/dev/null 2>&1"), 0);
  EXPECT_NE(RunCommand("7zz t " + ShellQuote(Archive()) + " </dev/null >/dev/null 2>&1"), 0);
  EXPECT_EQ(ReadFile(IniPath()).find("s3cret"), std::string::npos);
  EXPECT_EQ(prompts_->questions.size(), 1u) << "the password dialog alone";

  w.OpenBackup(QString::fromStdString(Archive()));
  w.TeButtonSelectAll->click();
  for (const char* out : {"out", "asked"}) {
    w.cxButtonEditRestoreToDir->setText(QString::fromStdString(dir_.File(out)));
    ClickAndSettle(w, w.TeButtonRestore);
    EXPECT_EQ(ReadFile(dir_.File(std::string(out) + "/sub/b.txt")), "beta") << out;
    EXPECT_EQ(ReadFile(dir_.File(std::string(out) + "/a.txt")), ReadFile(dir_.File("source/a.txt")))
        << out;
    w.Service().ForgetPassword();
    prompts_->passwordAnswers.push_back({true, "s3cret"});
  }
  std::size_t asked = 0;
  for (const auto& question : prompts_->questions)
    asked += question.isPassword ? 1 : 0;
  EXPECT_EQ(asked, 2u) << "the window's dialog, then the restore without a stored password";
}

} // namespace
} // namespace vorlune::testing
