#include "app/backup_plan.h"
#include "tests/app/window_fixture.h"

#include <QTabBar>
#include <filesystem>
#include <sys/stat.h>

namespace vorlune::testing {
namespace {

using platform::TPromptResult;

TEST_F(WindowTest, StartsWithTheDesignStateWhenThereAreNoSettings) {
  app::TfrmMainMenu& w = Start();
  EXPECT_EQ(w.windowTitle(), "Vorlune " VORLUNE_VERSION);
  EXPECT_EQ(w.cxComboBoxType->currentText(), "Directory");
  EXPECT_TRUE(w.cxButtonEditBackupDir->isVisible());
  EXPECT_FALSE(w.cxButtonEditBackupFile->isVisible());
  EXPECT_EQ(w.cxButtonEditBackupDir->text(), "");
  EXPECT_EQ(w.cxButtonEditBackupToDir->text(), "");
  EXPECT_EQ(w.cxComboBoxKeep->currentText(), "30 Days");
  EXPECT_EQ(w.PeriodIndex(), 2);
  EXPECT_FALSE(w.cxCheckBoxDaily->isChecked());
  EXPECT_EQ(w.cxTimeEdit1->time(), QTime(0, 0));
  EXPECT_FALSE(w.TeCheckBoxAutoMinimize->isChecked());
  EXPECT_FALSE(w.cxTextEditFilename->isEnabled());
  EXPECT_FALSE(w.LabelTimeC->isVisible());
  for (QWidget* control : std::initializer_list<QWidget*>{w.cxPageControl1, w.TeButtonBackup,
                                                          w.TeButtonExit, w.TeButtonQuit})
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  EXPECT_EQ(w.cxPageControl1->currentWidget(), w.cxTabSheetBackup);
  EXPECT_TRUE(w.cxPageControl1->isTabVisible(1)) << "the restore page is reachable";
  EXPECT_EQ(w.KHTrayIcon1->toolTip(),
            "Vorlune - " + ExecutablePath() +
                "\nLast backup: none yet\nNext backup: none scheduled (the daily backup is off)");
  for (const QIcon& icon : {w.ImMin, w.ImRun, w.ImWIP})
    EXPECT_FALSE(icon.pixmap(32, 32).isNull());
  EXPECT_EQ(w.KHTrayIcon1->icon().cacheKey(), w.ImMin.cacheKey());
  EXPECT_TRUE(w.Timer1->isActive());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("Log/Vorlune")));
  for (const char* name : {"TeButtonBackup", "cxComboBoxKeep", "cxButtonEditRestoreFile",
                           "LabelTimeC", "Panel1", "cxTabSheetRestore"})
    EXPECT_NE(w.findChild<QObject*>(name), nullptr) << name;
}

TEST_F(WindowTest, TheTypeSwitchShowsTheSourceOfTheTypeAndDerivesTheName) {
  app::TfrmMainMenu& w = Start();
  w.cxButtonEditBackupFile->setText("/docs/report.final.doc");
  w.cxButtonEditBackupDir->setText("/data/Projects");
  EXPECT_EQ(w.cxTextEditFilename->text(), "Projects");
  w.cxComboBoxType->setCurrentIndex(0);
  EXPECT_EQ(w.cxTextEditFilename->text(), "report.final");
  EXPECT_TRUE(w.cxButtonEditBackupFile->isVisible());
  EXPECT_TRUE(w.LabelBackupFile->isVisible());
  EXPECT_FALSE(w.cxButtonEditBackupDir->isVisible());
  w.cxComboBoxType->setCurrentIndex(1);
  EXPECT_EQ(w.cxTextEditFilename->text(), "Projects");
  w.cxButtonEditBackupDir->setText("/data/Projects/");
  EXPECT_EQ(w.cxTextEditFilename->text(), "");
}

// Every change is on disk as it is made; nothing waits for a button.
TEST_F(WindowTest, SettingsRoundTrip) {
  {
    app::TfrmMainMenu& w = Start();
    w.cxComboBoxType->setCurrentIndex(0);
    w.cxButtonEditBackupFile->setText("/docs/plan.xls");
    w.cxButtonEditBackupDir->setText("/data/Projects");
    w.cxButtonEditBackupToDir->setText("/backup");
    w.cxComboBoxKeep->setCurrentIndex(3);
    w.cxCheckBoxDaily->setChecked(true);
    w.cxTimeEdit1->setTime(QTime(23, 30));
    w.TeCheckBoxAutoMinimize->setChecked(true);
    EXPECT_EQ(w.cxSpinKeepArchives->text(), "Any number of archives");
    EXPECT_EQ(w.cxSpinKeepMegabytes->text(), "Any total size");
    w.cxSpinKeepArchives->setValue(5);
    w.cxSpinKeepMegabytes->setValue(2048);
  }
  app::TfrmMainMenu& w = Start();
  EXPECT_EQ(w.cxComboBoxType->currentText(), "File");
  EXPECT_TRUE(w.cxButtonEditBackupFile->isVisible());
  EXPECT_EQ(w.cxButtonEditBackupFile->text(), "/docs/plan.xls");
  EXPECT_EQ(w.cxButtonEditBackupDir->text(), "/data/Projects");
  EXPECT_EQ(w.cxButtonEditBackupToDir->text(), "/backup");
  EXPECT_EQ(w.cxTextEditFilename->text(), "plan");
  EXPECT_EQ(w.cxComboBoxKeep->currentText(), "365 Days");
  EXPECT_TRUE(w.cxCheckBoxDaily->isChecked());
  EXPECT_EQ(w.cxTimeEdit1->time(), QTime(23, 30));
  EXPECT_TRUE(w.TeCheckBoxAutoMinimize->isChecked());
  EXPECT_EQ(w.cxSpinKeepArchives->text(), "Keep at most 5 archives");
  EXPECT_EQ(w.cxSpinKeepMegabytes->text(), "Keep at most 2048 MB in all");
  EXPECT_EQ(w.Plan().KeepArchives, 5);
  EXPECT_EQ(w.Plan().KeepMegabytes, 2048);
  const std::string text = ReadFile(IniPath());
  EXPECT_NE(text.find("[Backup]\n"), std::string::npos);
  EXPECT_NE(text.find("KeepArchives=5\n"), std::string::npos);
  EXPECT_NE(text.find("KeepMegabytes=2048\n"), std::string::npos);
  EXPECT_NE(text.find("Keep=3\n"), std::string::npos);
  EXPECT_NE(text.find("Type=0\n"), std::string::npos);
  EXPECT_NE(text.find("Auto_Time=23:30:00\n"), std::string::npos);
}

// What cannot be read is shown as not valid and stays in the file as it was.
TEST_F(WindowTest, LoadingTakesWhatItCanRead) {
  WriteSettings("[backup]\nTYPE=0x0\nAuto_Time=half past eleven\nZipName=ignored\n"
                "File=/docs/plan.xls\nKeep=9\n");
  app::TfrmMainMenu& w = Start();
  EXPECT_EQ(w.cxComboBoxType->currentIndex(), 0);
  EXPECT_TRUE(w.cxButtonEditBackupFile->isVisible());
  EXPECT_EQ(w.cxTextEditFilename->text(), "plan") << "derived after ZipName is loaded";
  EXPECT_TRUE(w.cxTimeEdit1->property("invalid").toBool());
  EXPECT_TRUE(w.cxComboBoxKeep->property("invalid").toBool());
  EXPECT_NE(w.LabelProblems->text().indexOf("The daily time must be a time of day"), -1);
  EXPECT_NE(w.LabelProblems->text().indexOf("The period must be one of"), -1);
  w.cxCheckBoxVerify->setChecked(false);
  const std::string text = ReadFile(IniPath());
  EXPECT_NE(text.find("Verify=0\n"), std::string::npos) << "valid fields are saved";
  EXPECT_NE(text.find("Auto_Time=half past eleven\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Keep=9\n"), std::string::npos) << text;
  w.cxTimeEdit1->setTime(QTime(23, 30));
  EXPECT_NE(ReadFile(IniPath()).find("Auto_Time=23:30:00\n"), std::string::npos);
  EXPECT_FALSE(w.cxTimeEdit1->property("invalid").toBool());

  WriteSettings("[Backup]\nType=0x1\nAuto_Time=07:05:09\n");
  app::TfrmMainMenu& again = Start();
  EXPECT_EQ(again.cxComboBoxType->currentIndex(), 1);
  EXPECT_EQ(again.cxTimeEdit1->time(), QTime(7, 5, 9));
}

TEST_F(WindowTest, CloseHidesAndOnlyAConfirmedQuitEnds) {
  app::TfrmMainMenu& w = Start();
  w.close();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.Closed());
  w.Open1Click();
  EXPECT_TRUE(w.isVisible());

  prompts_->confirmAnswers = {TPromptResult::prNo, TPromptResult::prYes};
  w.Exit1Click();
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.Closed());
  ASSERT_EQ(prompts_->questions.size(), 1u);
  EXPECT_EQ(prompts_->questions[0].text, "Are you sure you want to quit?");
  EXPECT_EQ(prompts_->questions[0].buttons, platform::TPromptButtons::pbYesNo);
  w.Exit1Click();
  EXPECT_TRUE(w.Closed());
  EXPECT_FALSE(w.isVisible());
}

TEST_F(WindowTest, TheEndOfTheSessionEndsWithoutAsking) {
  app::TfrmMainMenu& w = Start();
  w.close();
  w.WMQueryEndSession();
  EXPECT_TRUE(w.Closed());
  EXPECT_TRUE(prompts_->questions.empty());
}

TEST_F(WindowTest, WithoutANotificationAreaCloseMinimizes) {
  app::TfrmMainMenu& w = Start({}, false);
  w.TeButtonExitClick();
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.isMinimized());
  EXPECT_FALSE(w.Closed());
}

TEST_F(WindowTest, BrowseButtonsFillTheirEdits) {
  app::TfrmMainMenu& w = Start();
  dialogs_->answers = {"\"/my files/plan b.xls\"", "", "/target", "/restore.zip"};
  w.cxButtonEditBackupFilePropertiesButtonClick(w.cxButtonEditBackupFile);
  EXPECT_EQ(w.cxButtonEditBackupFile->text(), "/my files/plan b.xls");
  w.cxButtonEditBackupToDir->setText("/kept");
  w.cxButtonEditBackupFilePropertiesButtonClick(w.cxButtonEditBackupToDir);
  EXPECT_EQ(w.cxButtonEditBackupToDir->text(), "/kept") << "cancelled";
  w.cxButtonEditBackupFilePropertiesButtonClick(w.cxButtonEditBackupToDir);
  EXPECT_EQ(w.cxButtonEditBackupToDir->text(), "/target");
  w.cxButtonEditBackupFilePropertiesButtonClick(w.cxButtonEditRestoreFile);
  EXPECT_EQ(w.cxButtonEditRestoreFile->text(), "/restore.zip");
  EXPECT_EQ(dialogs_->filters,
            QStringList({"Choose the file to back up: All files (*)",
                         "Choose the folder for the backups", "Choose the folder for the backups",
                         "Choose the archive to restore: ZIP archives (*.zip)"}));
}

TEST_F(WindowTest, ALogFolderThatCannotBeMadeLeavesAReducedWindow) {
  dir_.Write("Log", "a file where the folder belongs");
  app::TfrmMainMenu& w = Start();
  ASSERT_EQ(prompts_->questions.size(), 1u);
  EXPECT_EQ(prompts_->questions[0].text, "Cannot create " + dir_.File("Log/Vorlune"));
  EXPECT_FALSE(w.PlanLoaded());
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_EQ(w.KHTrayIcon1->toolTip(), "Vorlune");
  prompts_->confirmAnswers = {TPromptResult::prYes};
  w.Exit1Click();
  EXPECT_TRUE(w.Closed());
}

TEST_F(WindowTest, ASettingsFileThatCannotBeWrittenShowsTheError) {
  WriteSettings("[Backup]\n");
  chmod(IniPath().c_str(), 0444);
  app::TfrmMainMenu& w = Start();
  w.Timer1Timer();
  w.cxButtonEditBackupToDir->Edit()->setText("/backup");
  w.cxButtonEditBackupToDir->Edit()->setText("/backup/vorlune");
  ASSERT_EQ(prompts_->questions.size(), 1u) << "shown once";
  EXPECT_NE(prompts_->questions[0].text.find(IniPath()), std::string::npos);
  EXPECT_NE(w.LabelProblems->text().indexOf("The settings are not saved"), -1);
  EXPECT_EQ(ReadFile(IniPath()), "[Backup]\n");
}

} // namespace
} // namespace vorlune::testing

namespace vorlune::testing {
namespace {

// The control that assistive tools know by `name`, or the button or box showing `name`.
template <class T> T* Find(QWidget& window, const QString& name) {
  for (T* control : window.findChildren<T*>()) {
    QString shown;
    if (const auto* button = qobject_cast<QAbstractButton*>(control))
      shown = button->text().remove(u'&');
    if (control->accessibleName() == name || shown == name)
      return control;
  }
  ADD_FAILURE() << "no control named " << name.toStdString();
  return nullptr;
}

// The user picks what to back up; the window takes the kind from what was picked.
TEST_F(WindowTest, TheKindFollowsWhatTheUserPicks) {
  dir_.Write("data/a.txt", "alpha");
  app::TfrmMainMenu& w = Start();
  auto* folder = Find<QLineEdit>(w, "Backup Directory");
  auto* type = Find<QComboBox>(w, "Backup Type");
  folder->setText(QString::fromStdString(dir_.File("data/a.txt")));
  EXPECT_EQ(type->currentText(), "File");
  EXPECT_EQ(Find<QLineEdit>(w, "Backup File")->text(),
            QString::fromStdString(dir_.File("data/a.txt")));
  EXPECT_TRUE(Find<QLineEdit>(w, "Backup File")->isVisible());
  EXPECT_EQ(Find<QLineEdit>(w, "Backup Filename")->text(), "a");
  Find<QLineEdit>(w, "Backup File")->setText(QString::fromStdString(dir_.File("data")));
  EXPECT_EQ(type->currentText(), "Directory");
  EXPECT_EQ(app::LoadPlan(QString::fromStdString(IniPath())).SourceDirectory,
            QString::fromStdString(dir_.File("data")))
      << "on disk at once";
  // A target inside the source is said once, under the target.
  auto* target = Find<QLineEdit>(w, "Backup To Directory");
  auto* note = w.findChild<QLabel*>("LabelTargetNote");
  target->setText(QString::fromStdString(dir_.File("data/backups")));
  EXPECT_TRUE(note->isVisible());
  EXPECT_NE(note->text().indexOf("left out"), -1);
  target->setText(QString::fromStdString(dir_.File("backups")));
  EXPECT_FALSE(note->isVisible());
}

TEST_F(WindowTest, ThePeriodIsAFixedListExplainedUnderIt) {
  app::TfrmMainMenu& w = Start();
  Find<QLineEdit>(w, "Backup Directory")->setText("/srv/Data");
  auto* period = Find<QComboBox>(w, "Period");
  EXPECT_FALSE(period->isEditable());
  EXPECT_EQ(period->count(), 5);
  period->setCurrentText("7 Days");
  EXPECT_EQ(w.findChild<QLabel*>("LabelPeriodInfo")->text(),
            QString::fromUtf8("One archive per weekday, kept 7 days:\nData-D-Mon.zip, "
                              "Data-D-Tue.zip …"));
  EXPECT_NE(ReadFile(IniPath()).find("Keep=1\n"), std::string::npos);
  EXPECT_EQ(Find<QPushButton>(w, "Hide to Tray")->isVisible(), true);
}

} // namespace
} // namespace vorlune::testing

namespace vorlune::testing {
namespace {

// Every text shown gets the room it asks for: none is cut, also when a long reason appears.
void ExpectNothingClipped(QWidget& window) {
  for (QWidget* control : window.findChildren<QWidget*>()) {
    if (!control->isVisibleTo(&window) ||
        !(qobject_cast<QLabel*>(control) || qobject_cast<QAbstractButton*>(control)))
      continue;
    if (control->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
      continue;
    const QSize wanted = control->minimumSizeHint();
    EXPECT_GE(control->width(), wanted.width()) << control->objectName().toStdString();
    EXPECT_GE(control->height(), wanted.height()) << control->objectName().toStdString();
  }
}

// The folders beside the first and the exclusions are fields of the plan: saved as they change,
// an exclusion outside the folders refused with its reason and not saved.
TEST_F(WindowTest, MoreFoldersAndExclusionsAreSavedAsEdited) {
  for (const char* folder : {"data/cache", "docs", "other"})
    std::filesystem::create_directories(dir_.File(folder));
  WriteSettings("[Backup]\nType=1\nDirectory=" + dir_.File("data") +
                "\nToDirectory=" + dir_.File("backup") + "\n");
  app::TfrmMainMenu& w = Start();
  w.Timer1Timer();
  dialogs_->answers = {QString::fromStdString(dir_.File("docs")),
                       QString::fromStdString(dir_.File("other")), ""};
  for (int click = 0; click < 3; ++click)
    w.TeButtonAddDir->click();
  EXPECT_EQ(w.cxListMoreDirs->count(), 2) << "a cancelled dialog adds nothing";
  w.cxListMoreDirs->item(0)->setSelected(true);
  w.TeButtonRemoveDir->click();
  EXPECT_EQ(app::LoadPlan(QString::fromStdString(IniPath())).MoreDirectories,
            QStringList{QString::fromStdString(dir_.File("other"))});

  w.cxTextEditExclude->setText("*.log; cache");
  EXPECT_EQ(app::LoadPlan(QString::fromStdString(IniPath())).Exclusions,
            (QStringList{"*.log", "cache"}));
  EXPECT_FALSE(w.LabelProblems->isVisible());
  w.cxTextEditExclude->setText("*.log; /etc");
  EXPECT_TRUE(w.LabelProblems->isVisible());
  EXPECT_TRUE(w.LabelProblems->text().startsWith("The exclusion \"/etc\" is not below"))
      << w.LabelProblems->text().toStdString();
  EXPECT_EQ(w.cxTextEditExclude->text(), "*.log; /etc") << "the text stays for the user to mend";
  EXPECT_EQ(app::LoadPlan(QString::fromStdString(IniPath())).Exclusions,
            (QStringList{"*.log", "cache"}));
}

TEST_F(WindowTest, LongTextsAreNotClipped) {
  dir_.Write("file", "x");
  app::TfrmMainMenu& w = Start();
  w.Timer1Timer();
  Find<QLineEdit>(w, "Backup Directory")->setText("/srv/" + QString(60, u'd'));
  Find<QLineEdit>(w, "Backup To Directory")->setText(QString::fromStdString(dir_.File("file")));
  w.cxCheckBoxDaily->setChecked(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.LabelProblems->isVisible());
  ExpectNothingClipped(w);
  w.frmProgress->show();
  w.frmProgress->ShowCounts({true, 87800, 701200, 310 << 20, 500 << 20}, 20000);
  QCoreApplication::processEvents();
  ExpectNothingClipped(*w.frmProgress);
}

} // namespace
} // namespace vorlune::testing
