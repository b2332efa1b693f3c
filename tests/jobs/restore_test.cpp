#include "tests/app/window_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"

#include <QTimer>
#include <filesystem>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;

class RestoreTest : public WindowTest {
protected:
  RestoreTest() {
    WriteTree(dir_.File("source"), {{"a.txt", Text(3000)}, {"sub/b.txt", "beta"}});
    RunCommand("cd " + ShellQuote(dir_.File("source")) + " && zip -qr " +
               ShellQuote(dir_.File("data.zip")) + " .");
  }
  app::TfrmMainMenu& StartRestore(const std::string& archive, const std::string& target) {
    app::TfrmMainMenu& w = Start();
    w.Timer1Timer();
    w.cxButtonEditRestoreFile->setText(QString::fromStdString(archive));
    w.cxButtonEditRestoreToDir->setText(QString::fromStdString(target));
    return w;
  }
};

TEST_F(RestoreTest, RestoresEveryEntryIntoANewDirectory) {
  const auto before = fs::last_write_time(dir_.File("data.zip"));
  const std::string bytes = ReadFile(dir_.File("data.zip"));
  app::TfrmMainMenu& w = StartRestore(dir_.File("data.zip"), dir_.File("new/place"));
  w.TeButtonRestore->click();
  ExpectSameTree("restore", ListTree(dir_.File("source")), ListTree(dir_.File("new/place")));
  std::vector<std::string> shown;
  for (const auto& q : prompts_->questions)
    shown.push_back(q.text);
  EXPECT_EQ(shown, (std::vector<std::string>{dir_.File("data.zip"), dir_.File("new/place"),
                                             "All files were added and extracted successfully."}));
  EXPECT_EQ(ReadFile(dir_.File("data.zip")), bytes);
  EXPECT_EQ(fs::last_write_time(dir_.File("data.zip")), before);
  EXPECT_FALSE(fs::exists(dir_.File("Log/Vorlune/Vorlune201103.log"))) << "no log record";
}

TEST_F(RestoreTest, AMissingArchiveShowsTheErrorAndCreatesNoFile) {
  app::TfrmMainMenu& w = StartRestore(dir_.File("missing.zip"), dir_.File("out"));
  w.TeButtonRestore->click();
  ASSERT_EQ(prompts_->questions.size(), 1u);
  EXPECT_NE(prompts_->questions[0].text.find("missing.zip"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir_.File("out")));
  EXPECT_FALSE(fs::exists(dir_.File("missing.zip")));
}

TEST_F(RestoreTest, ACancelledRestoreStopsAndDoesNotClaimSuccess) {
  app::TfrmMainMenu& w = StartRestore(dir_.File("data.zip"), dir_.File("out"));
  QTimer::singleShot(0, [&w] { w.frmProgress->TebtCancel->click(); });
  w.TeButtonRestore->click();
  EXPECT_EQ(prompts_->questions.size(), 2u) << "the two paths, no success message";
  EXPECT_FALSE(fs::exists(dir_.File("Log/Vorlune/Vorlune201103.log")));
  EXPECT_FALSE(fs::exists(dir_.File("out/sub/b.txt")));
}

} // namespace
} // namespace vorlune::testing
