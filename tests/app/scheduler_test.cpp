#include "jobs/backup_log.h"
#include "platform/autostart.h"
#include "tests/app/window_fixture.h"
#include "tests/support/file_tree.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <sys/stat.h>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;

// Takes the file URLs the program opens in place of the desktop.
class TUrlCatcher : public QObject {
  Q_OBJECT
public:
  TUrlCatcher() { QDesktopServices::setUrlHandler("file", this, "Open"); }
  ~TUrlCatcher() override { QDesktopServices::unsetUrlHandler("file"); }
  QStringList opened;

public slots:
  void Open(const QUrl& url) { opened << url.toLocalFile(); }
};

class SchedulerTest : public WindowTest {
protected:
  // Settings of a directory backup of a small tree into "target", kept by weekday.
  void WriteBackupSettings(const std::string& extra = "") {
    WriteTree(dir_.File("source"), {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
    WriteSettings("[Backup]\nDirectory=" + dir_.File("source") +
                  "\nToDirectory=" + dir_.File("target") + "\nKeep=1\nType=1\n" + extra);
  }
  std::string Archive() const { return dir_.File("target/source-D-Mon.zip"); }
  std::string AutostartEntry() const {
    return platform::AutostartEntryPath(ExecutablePath().toStdString());
  }
};

TEST_F(SchedulerTest, TheFirstTickEnablesTheWindow) {
  app::TfrmMainMenu& w = Start();
  w.Timer1Timer();
  for (QWidget* control : std::initializer_list<QWidget*>{w.cxPageControl1, w.TeButtonBackup,
                                                          w.TeButtonExit, w.TeButtonQuit})
    EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
  EXPECT_EQ(w.FirstTick, 2);
  EXPECT_TRUE(w.isVisible());
}

TEST_F(SchedulerTest, TheFirstTickMinimizesOnlyWithDailyBackup) {
  struct Case {
    const char* settings;
    bool hidden;
  };
  const Case cases[] = {
      {"[Backup]\nAutoMinimize=1\nAuto=1\n", true},
      {"[Backup]\nAutoMinimize=1\nAuto=0\n", false},
      {"[Backup]\nAutoMinimize=0\nAuto=1\n", false},
  };
  for (const Case& c : cases) {
    WriteSettings(c.settings);
    app::TfrmMainMenu& w = Start();
    w.Timer1Timer();
    EXPECT_EQ(w.isHidden(), c.hidden) << c.settings;
    w.show();
    w.Timer1Timer();
    EXPECT_TRUE(w.isVisible()) << "only the first tick minimizes";
  }
}

TEST_F(SchedulerTest, TheDailyTriggerFiresOnItsSecondOnly) {
  WriteBackupSettings("Auto=1\nAuto_Time=23:30:00\n");
  app::TfrmMainMenu& w = Start();
  SetNow("2011-03-07T23:29:59");
  Tick(w);
  EXPECT_TRUE(w.LabelTimeC->isVisible());
  EXPECT_EQ(w.LabelTimeC->text(), "23:29:59");
  EXPECT_FALSE(fs::exists(Archive()));
  SetNow("2011-03-07T23:30:01");
  Tick(w);
  EXPECT_FALSE(fs::exists(Archive()));
  SetNow("2011-03-07T23:30:00");
  Tick(w);
  EXPECT_TRUE(fs::exists(Archive()));
  EXPECT_FALSE(w.Closed());
  fs::remove(Archive());
  Tick(w);
  EXPECT_FALSE(fs::exists(Archive())) << "a second tick in the same second runs nothing";

  w.cxCheckBoxDaily->setChecked(false);
  fs::remove(Archive());
  Tick(w);
  EXPECT_FALSE(fs::exists(Archive()));
  EXPECT_FALSE(w.LabelTime->isVisible());
  EXPECT_FALSE(w.LabelTimeC->isVisible());
}

TEST_F(SchedulerTest, TheSwitchCountsOnlyAsFirstArgument) {
  WriteBackupSettings();
  app::TfrmMainMenu& w = Start({"-x", "-a"});
  Tick(w);
  EXPECT_FALSE(fs::exists(Archive()));
  EXPECT_FALSE(w.Closed());
  EXPECT_TRUE(w.TeButtonBackup->isEnabled());
}

TEST_F(SchedulerTest, TheDailyBoxRegistersTheProgramAtLogon) {
  app::TfrmMainMenu& w = Start();
  EXPECT_FALSE(fs::exists(AutostartEntry()));
  w.cxCheckBoxDaily->setChecked(true);
  const std::string entry = ReadFile(AutostartEntry());
  EXPECT_NE(entry.find("Exec=\"" + ExecutablePath().toStdString() + "\"\n"), std::string::npos)
      << entry;
  fs::remove(AutostartEntry());
  w.TeCheckBoxAutoMinimize->setChecked(true);
  EXPECT_TRUE(fs::exists(AutostartEntry())) << "the minimize box writes it again";
  w.cxCheckBoxDaily->setChecked(false);
  EXPECT_FALSE(fs::exists(AutostartEntry()));
  w.TeCheckBoxAutoMinimize->setChecked(false);
  EXPECT_FALSE(fs::exists(AutostartEntry()));
  EXPECT_TRUE(prompts_->questions.empty());
}

// The logon entry follows what is saved: a switch that cannot be saved writes none.
TEST_F(SchedulerTest, AnUnsavedDailySwitchWritesNoLogonEntry) {
  WriteSettings("[Backup]\nAuto=0\n");
  chmod(IniPath().c_str(), 0444);
  app::TfrmMainMenu& w = Start();
  w.cxCheckBoxDaily->setChecked(true);
  EXPECT_FALSE(fs::exists(AutostartEntry()));
  EXPECT_EQ(prompts_->questions.size(), 1u) << "the settings file cannot be written";
  chmod(IniPath().c_str(), 0644);
  w.TeCheckBoxAutoMinimize->setChecked(true);
  EXPECT_TRUE(fs::exists(AutostartEntry())) << "saved with the next change";
  fs::remove(AutostartEntry());
}

TEST_F(SchedulerTest, LoadingTheDailySettingRegistersToo) {
  WriteSettings("[Backup]\nAuto=1\n");
  Start();
  EXPECT_TRUE(fs::exists(AutostartEntry()));
  fs::remove(AutostartEntry());
}

TEST_F(SchedulerTest, ARegistrationThatFailsIsShownAndTheBoxStaysTicked) {
  const std::string config = getenv("XDG_CONFIG_HOME");
  setenv("XDG_CONFIG_HOME", dir_.Write("not-a-directory", "").c_str(), 1);
  app::TfrmMainMenu& w = Start();
  w.cxCheckBoxDaily->setChecked(true);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_TRUE(w.cxCheckBoxDaily->isChecked());
  ASSERT_EQ(prompts_->questions.size(), 1u);
  EXPECT_NE(prompts_->questions[0].text.find("not-a-directory"), std::string::npos);
}

TEST(MissedRun, OneRunMakesUpForTheLatestDueTimeWithoutARecord) {
  struct Case {
    const char* lastRecord; // "" for none
    QTime daily;
    const char* now;
    bool due;
  };
  const Case cases[] = {
      {"", QTime(23, 30), "2011-03-07T09:00:00", true},
      {"2011-03-06T23:30:00", QTime(23, 30), "2011-03-07T09:00:00", false},
      {"2011-03-06T23:31:10", QTime(23, 30), "2011-03-07T09:00:00", false},
      {"2011-03-06T23:29:59", QTime(23, 30), "2011-03-07T09:00:00", true},
      {"2011-03-01T23:30:00", QTime(23, 30), "2011-03-07T09:00:00", true},
      {"2011-03-06T23:30:00", QTime(7, 30), "2011-03-07T09:00:00", true},
      {"2011-03-07T08:00:00", QTime(7, 30), "2011-03-07T09:00:00", false},
      {"2011-03-07T00:00:00", QTime(0, 0), "2011-03-07T10:00:00", false},
      // The daily trigger's own second is not a missed run.
      {"", QTime(9, 0), "2011-03-07T09:00:00", false},
      {"2011-02-28T23:30:00", QTime(23, 30), "2011-03-01T08:00:00", false},
  };
  for (const Case& c : cases) {
    const QString record = c.lastRecord;
    const std::optional<QDateTime> last =
        record.isEmpty() ? std::nullopt : std::optional(QDateTime::fromString(record, Qt::ISODate));
    EXPECT_EQ(app::MissedRunDue(last, c.daily, QDateTime::fromString(c.now, Qt::ISODate)), c.due)
        << c.lastRecord << " " << c.daily.toString().toStdString() << " " << c.now;
  }
}

class MissedRunTest : public SchedulerTest {
protected:
  // A record of a run at `moment` in its month's log.
  void LogRunAt(const QDateTime& moment) {
    fs::create_directories(dir_.File("Log/Vorlune"));
    jobs::TLogFile log(jobs::LogFileName(QString::fromStdString(dir_.File(".")), moment.date()));
    log.Append(jobs::LogRecord(jobs::RunStamp(moment), jobs::StatusOk, "m", "z"));
    log.Close();
  }
  void TickAt(app::TfrmMainMenu& w, const QString& now) {
    SetNow(now);
    Tick(w);
  }
};

TEST_F(MissedRunTest, ARunMissedWhileTheProgramWasNotRunningFollowsItsStartOnce) {
  struct Case {
    const char* settings;
    bool ranThisMorning;
    bool runs;
  };
  const Case cases[] = {
      {"Auto=1\nAuto_Time=23:30:00\n", false, true},
      {"Auto=1\nAuto_Time=23:30:00\nCatchUp=0\n", false, false},
      {"Auto=0\nAuto_Time=23:30:00\n", false, false},
      {"Auto=1\nAuto_Time=08:00:00\n", false, true},
      {"Auto=1\nAuto_Time=08:00:00\n", true, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_.File("Log"));
    fs::remove_all(dir_.File("target"));
    LogRunAt(QDateTime(QDate(2011, 3, 5), QTime(23, 30)));
    if (c.ranThisMorning)
      LogRunAt(QDateTime(QDate(2011, 3, 7), QTime(8, 0, 3)));
    WriteBackupSettings(c.settings);
    app::TfrmMainMenu& w = Start();
    TickAt(w, "2011-03-07T09:00:00");
    TickAt(w, "2011-03-07T09:00:29");
    EXPECT_FALSE(fs::exists(Archive())) << "not at once: " << c.settings;
    TickAt(w, "2011-03-07T09:00:30");
    EXPECT_EQ(fs::exists(Archive()), c.runs) << c.settings;
    fs::remove_all(dir_.File("target"));
    TickAt(w, "2011-03-07T09:01:30");
    EXPECT_FALSE(fs::exists(Archive())) << "once: " << c.settings;
  }
}

TEST_F(MissedRunTest, ARunMissedWhileTheMachineSleptFollowsTheWakeUp) {
  LogRunAt(QDateTime(QDate(2011, 3, 6), QTime(23, 30)));
  WriteBackupSettings("Auto=1\nAuto_Time=23:30:00\n");
  app::TfrmMainMenu& w = Start();
  TickAt(w, "2011-03-07T23:29:58");
  TickAt(w, "2011-03-07T23:29:59");
  TickAt(w, "2011-03-07T23:45:00");
  TickAt(w, "2011-03-07T23:45:30");
  EXPECT_TRUE(fs::exists(Archive()));
}

// The user's own backup, running when the catch-up's time comes, is the run that makes up.
TEST_F(MissedRunTest, ARunOfTheUsersMeanwhileMakesUpForTheMissedOne) {
  LogRunAt(QDateTime(QDate(2011, 3, 5), QTime(23, 30)));
  WriteBackupSettings("Auto=1\nAuto_Time=23:30:00\n");
  app::TfrmMainMenu& w = Start();
  TickAt(w, "2011-03-07T09:00:00");
  SetNow("2011-03-07T09:00:10");
  DuringTheRun(w, [&] {
    SetNow("2011-03-07T09:00:30");
    w.Service().Tick();
  });
  w.TeButtonBackup->click();
  Settle(w);
  TickAt(w, "2011-03-07T09:00:40");
  TickAt(w, "2011-03-07T09:05:00");
  const std::string log = ReadFile(dir_.File("Log/Vorlune/Vorlune201103.log"));
  std::size_t records = 0;
  for (std::size_t at = log.find(" - Backup : "); at != std::string::npos;
       at = log.find(" - Backup : ", at + 1))
    ++records;
  EXPECT_EQ(records, 2u) << log;
}

// The window and the tray icon show the service's last and next backup: none yet, an OK run with
// its archive's size, a failed one with its reason.
TEST_F(SchedulerTest, TheStatusLinesAndTooltipFollowEachRun) {
  WriteBackupSettings("Auto=1\nAuto_Time=23:30:00\n");
  app::TfrmMainMenu& w = Start();
  const auto expectStatus = [&](const QString& last, const QString& next) {
    EXPECT_EQ(w.LabelLastBackup->text(), last);
    EXPECT_EQ(w.LabelNextBackup->text(), next);
    EXPECT_EQ(w.KHTrayIcon1->toolTip(),
              "Vorlune - " + ExecutablePath() + "\n" + last + "\n" + next);
    EXPECT_TRUE(w.LabelLastBackup->isVisible());
  };
  expectStatus("Last backup: none yet", "Next backup: 07/03/2011 23:30:00");

  SetNow("2011-03-07T23:30:00");
  Tick(w);
  ASSERT_TRUE(fs::exists(Archive()));
  const QString size = QLocale().formattedDataSize(static_cast<qint64>(fs::file_size(Archive())));
  expectStatus("Last backup: 07/03/2011 23:30:00 – OK, " + size,
               "Next backup: 08/03/2011 23:30:00");

  fs::remove_all(dir_.File("source"));
  SetNow("2011-03-08T10:00:00");
  w.TeButtonBackup->click();
  Settle(w);
  const QString failed = "Last backup: 08/03/2011 10:00:00 – Failed: Cannot read the source \"" +
                         QString::fromStdString(dir_.File("source")) + "\": ";
  EXPECT_TRUE(w.LabelLastBackup->text().startsWith(failed))
      << w.LabelLastBackup->text().toStdString();
  expectStatus(w.LabelLastBackup->text(), "Next backup: 08/03/2011 23:30:00");

  w.cxCheckBoxDaily->setChecked(false);
  EXPECT_EQ(w.LabelNextBackup->text(), "Next backup: none scheduled (the daily backup is off)");
}

// No backup has succeeded for longer than a day (and the hour a run may take): the desktop is
// told once, and the window says so; failed runs meanwhile do not count.
TEST_F(MissedRunTest, AnOverdueBackupNotifiesOnce) {
  LogRunAt(QDateTime(QDate(2011, 3, 5), QTime(23, 30)));
  WriteBackupSettings("Auto=1\nAuto_Time=23:30:00\nCatchUp=0\n");
  SetNow("2011-03-06T23:00:00");
  app::TfrmMainMenu& w = Start();
  QStringList notes;
  w.Service().Notify = [&](const QString& title, const QString& text) {
    if (title == "Backup overdue")
      notes << title + ": " + text;
  };
  TickAt(w, "2011-03-07T00:30:00");
  EXPECT_TRUE(notes.isEmpty()) << "a day and an hour have not passed";
  EXPECT_FALSE(w.LabelLastBackup->text().endsWith("(overdue)"));
  TickAt(w, "2011-03-07T00:30:01");
  EXPECT_EQ(notes,
            QStringList{"Backup overdue: No backup has succeeded since 05/03/2011 23:30:00."});
  EXPECT_EQ(w.LabelLastBackup->text().toStdString(),
            "Last backup: 05/03/2011 23:30:00 – OK (overdue)");
  TickAt(w, "2011-03-07T09:00:00");
  EXPECT_EQ(notes.size(), 1) << "once";

  // A daily run that succeeds ends it; the next overdue stretch is told again.
  TickAt(w, "2011-03-07T23:30:00");
  ASSERT_TRUE(fs::exists(Archive()));
  EXPECT_FALSE(w.LabelLastBackup->text().endsWith("(overdue)"));
  fs::remove_all(dir_.File("source"));
  TickAt(w, "2011-03-08T23:30:00");
  EXPECT_TRUE(w.LabelLastBackup->text().contains("Failed"));
  TickAt(w, "2011-03-09T00:30:01");
  EXPECT_EQ(notes.size(), 2) << "the failed run does not count";
  EXPECT_EQ(notes.back(), "Backup overdue: No backup has succeeded since 07/03/2011 23:30:00.");
}

// Nobody watches a daily run: its failure reaches the desktop, and the log is a click away.
TEST_F(SchedulerTest, ADailyRunThatFailsNotifiesAndTheLogOpensFromTheMenus) {
  dir_.Write("blocked", "a file where the target directory belongs");
  WriteSettings("[Backup]\nDirectory=" + dir_.File(".") +
                "\nToDirectory=" + dir_.File("blocked/x") + "\nAuto=1\nAuto_Time=23:30:00\n");
  app::TfrmMainMenu& w = Start();
  QStringList notes;
  w.Service().Notify = [&](const QString& title, const QString& text) {
    notes << title + ": " + text;
  };
  TUrlCatcher viewer;
  SetNow("2011-03-07T08:00:00");
  w.ViewLog1->trigger();
  EXPECT_EQ(viewer.opened, QStringList{QString::fromStdString(dir_.File("Log/Vorlune"))})
      << "the folder while the month has no log";

  SetNow("2011-03-07T23:30:00");
  Tick(w);
  ASSERT_EQ(notes.size(), 1);
  EXPECT_TRUE(notes[0].startsWith("Backup failed: Cannot create " +
                                  QString::fromStdString(dir_.File("blocked/x"))))
      << notes[0].toStdString();
  EXPECT_TRUE(prompts_->questions.empty()) << "no box waits for somebody";
  w.TrayViewLog1->trigger();
  emit w.KHTrayIcon1->messageClicked();
  const QString log = QString::fromStdString(dir_.File("Log/Vorlune/Vorlune201103.log"));
  EXPECT_EQ(viewer.opened.mid(1), (QStringList{log, log}));

  w.TeButtonBackup->click();
  Settle(w);
  EXPECT_EQ(notes.size(), 1) << "a run the user started tells them with a box";
  EXPECT_EQ(prompts_->questions.size(), 1u);
}

TEST(Autostart, ExecArgumentsAreQuotedForTheDesktopEntry) {
  EXPECT_EQ(platform::QuoteExecArgument("/opt/Vorlune/vorlune"), "\"/opt/Vorlune/vorlune\"");
  EXPECT_EQ(platform::QuoteExecArgument("/a b/$x\"`%"), "\"/a b/\\\\$x\\\\\"\\\\`%%\"");
  EXPECT_EQ(platform::QuoteExecArgument("/a\\b"), "\"/a\\\\\\\\b\"");
}

} // namespace
} // namespace vorlune::testing

#include "scheduler_test.moc"
