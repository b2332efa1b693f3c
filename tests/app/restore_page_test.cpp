// The restore page as a person uses it: a backup chosen by date, one file ticked in its tree
// and brought back to where it was, newer work beside it left alone.
#include "tests/app/window_fixture.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"

#include <QFile>
#include <filesystem>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using platform::TPromptResult;

class RestorePageTest : public WindowTest {
protected:
  RestorePageTest() {
    WriteTree(dir_.File("source"), {{"a.txt", Text(3000)}, {"b.txt", "beta"}, {"c.txt", "gamma"}});
    SetNow("2011-03-07T23:30:00");
  }
  static void Date(const std::string& path, const QDateTime& when) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
  }
  static fs::file_time_type Time(const std::string& path) { return fs::last_write_time(path); }
  void Restore(app::TfrmMainMenu& w) {
    w.TeButtonRestore->click();
    Settle(w);
  }
};

TEST_F(RestorePageTest, OneTickedFileComesBackToItsPlaceAndNewerWorkStays) {
  WriteSettings("[Backup]\nDirectory=" + dir_.File("source") +
                "\nToDirectory=" + dir_.File("target") + "\nKeep=2\nType=1\n");
  app::TfrmMainMenu& w = Start();
  w.Timer1Timer();
  w.TeButtonBackup->click();
  Settle(w);
  const std::string archivedA = ReadFile(dir_.File("source/a.txt"));

  // Since the backup: a.txt was lost, b.txt edited, c.txt an older copy put back.
  fs::remove(dir_.File("source/a.txt"));
  dir_.Write("source/b.txt", "beta, edited after the backup");
  Date(dir_.File("source/b.txt"), QDateTime::currentDateTime().addDays(1));
  dir_.Write("source/c.txt", "an old gamma");
  Date(dir_.File("source/c.txt"), QDateTime(QDate(2001, 1, 1), QTime(12, 0)));
  const fs::file_time_type editedTime = Time(dir_.File("source/b.txt"));

  w.cxPageControl1->setCurrentWidget(w.cxTabSheetRestore);
  ASSERT_EQ(w.cxListBackups->topLevelItemCount(), 1);
  QTreeWidgetItem* backup = w.cxListBackups->topLevelItem(0);
  EXPECT_EQ(backup->text(1), "M-07");
  EXPECT_EQ(backup->text(3), "3");
  EXPECT_EQ(backup->text(4), "OK");
  w.cxListBackups->setCurrentItem(backup);
  EXPECT_EQ(w.cxButtonEditRestoreFile->text().toStdString(), dir_.File("target/source-M-07.zip"));
  EXPECT_EQ(w.RestoreTree->rowCount(), 3);
  EXPECT_TRUE(w.cxRadioOriginalPlace->isChecked());
  EXPECT_EQ(w.LabelOriginalPlace->text().toStdString(), dir_.File("source"));
  EXPECT_TRUE(w.cxRadioKeepNewer->isChecked());

  ASSERT_TRUE(
      w.RestoreTree->setData(w.RestoreTree->IndexOf("a.txt"), Qt::Checked, Qt::CheckStateRole));
  Restore(w);
  EXPECT_EQ(ReadFile(dir_.File("source/a.txt")), archivedA);
  EXPECT_EQ(ReadFile(dir_.File("source/b.txt")), "beta, edited after the backup");
  EXPECT_EQ(Time(dir_.File("source/b.txt")), editedTime);
  EXPECT_EQ(ReadFile(dir_.File("source/c.txt")), "an old gamma") << "not chosen";
  EXPECT_TRUE(prompts_->questions.empty()) << "no box shows the archive or the folder";
  EXPECT_TRUE(w.cxMemoRestoreSummary->isVisible());
  EXPECT_EQ(w.cxMemoRestoreSummary->toPlainText(),
            "All files were added and extracted successfully.");

  // Everything: the newer file stays, the older one is put to the user, who keeps both.
  w.TeButtonSelectAll->click();
  prompts_->confirmAnswers = {TPromptResult::prKeepBoth};
  Restore(w);
  ASSERT_EQ(prompts_->questions.size(), 1u);
  EXPECT_NE(prompts_->questions[0].text.find("\"c.txt\""), std::string::npos);
  EXPECT_EQ(ReadFile(dir_.File("source/b.txt")), "beta, edited after the backup");
  EXPECT_EQ(Time(dir_.File("source/b.txt")), editedTime);
  EXPECT_EQ(ReadFile(dir_.File("source/c.txt")), "an old gamma");
  EXPECT_EQ(ReadFile(dir_.File("source/c (restored).txt")), "gamma");
  const QString summary = w.cxMemoRestoreSummary->toPlainText();
  EXPECT_TRUE(summary.contains("b.txt: kept, the file on disk is newer")) << summary.toStdString();
  EXPECT_TRUE(summary.contains("c.txt: kept both, restored as \"c (restored).txt\""))
      << summary.toStdString();
}

// The secret store's password opens an encrypted backup; when it is wrong, the page says so
// before it asks.
TEST_F(RestorePageTest, AWrongStoredPasswordIsSaidToBeWrongThenAsked) {
  WriteSettings("[Backup]\nDirectory=" + dir_.File("source") +
                "\nToDirectory=" + dir_.File("target") + "\nKeep=2\nType=1\nEncrypt=1\n");
  app::TfrmMainMenu& w = Start();
  w.Timer1Timer();
  w.Service().Secrets = std::make_shared<app::TMemoryStore>();
  w.Service().KeepPassword("s3cret");
  w.TeButtonBackup->click();
  Settle(w);
  const std::string archive = dir_.File("target/source-M-07.zip");
  std::string wrong;
  for (int i = 0; wrong.empty(); ++i)
    if (FirstCheckRefuses(archive, "wrong" + std::to_string(i), u"a.txt"))
      wrong = "wrong" + std::to_string(i);
  w.Service().KeepPassword(QString::fromStdString(wrong));

  w.OpenBackup(QString::fromStdString(archive));
  EXPECT_TRUE(w.LabelRestoreTree->text().contains("encrypted"));
  ASSERT_TRUE(w.RestoreTree->Choose("a.txt", true));
  w.cxButtonEditRestoreToDir->setText(QString::fromStdString(dir_.File("out")));
  prompts_->passwordAnswers = {{true, "s3cret"}};
  Restore(w);
  std::vector<std::string> asked;
  for (const auto& question : prompts_->questions)
    asked.push_back(question.isPassword ? "password" : question.text);
  EXPECT_EQ(asked, (std::vector<std::string>{"The password for \"a.txt\" is wrong.", "password"}));
  EXPECT_EQ(ReadFile(dir_.File("out/a.txt")), ReadFile(dir_.File("source/a.txt")));
}

// The page refuses what it cannot do in its own words, and runs nothing.
TEST_F(RestorePageTest, NothingRunsWithoutABackupAChoiceAndAFolder) {
  WriteTree(dir_.File("tree"), {{"x.txt", "x"}});
  BuildArchive(dir_.File("tree"), dir_.File("other.zip"), {});
  app::TfrmMainMenu& w = Start();
  w.Timer1Timer();
  Restore(w);
  EXPECT_EQ(w.cxMemoRestoreSummary->toPlainText(), "Choose a backup to restore from.");
  dialogs_->answers = {QString::fromStdString(dir_.File("other.zip"))};
  w.TeButtonAddArchive->click();
  ASSERT_EQ(w.cxListBackups->topLevelItemCount(), 1);
  EXPECT_EQ(w.cxListBackups->topLevelItem(0)->text(1), "added");
  Restore(w);
  EXPECT_TRUE(w.cxMemoRestoreSummary->toPlainText().startsWith("Nothing is chosen"));
  w.TeButtonSelectAll->click();
  EXPECT_FALSE(w.cxRadioOriginalPlace->isEnabled()) << "the plan names no source";
  Restore(w);
  EXPECT_EQ(w.cxMemoRestoreSummary->toPlainText(), "Choose the folder to restore into.");
  w.cxButtonEditRestoreToDir->setText(QString::fromStdString(dir_.File("out")));
  Restore(w);
  EXPECT_EQ(ReadFile(dir_.File("out/x.txt")), "x");
  EXPECT_TRUE(prompts_->questions.empty());
}

} // namespace
} // namespace vorlune::testing
