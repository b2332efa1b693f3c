#include "app/backup_service.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QProcess>
#include <filesystem>
#include <gtest/gtest.h>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using app::BackupService;

class BackupServiceTest : public ::testing::Test {
protected:
  BackupServiceTest() {
    WriteTree(dir_.File("source"), {{"a.txt", Text(4000)}, {"sub/b.txt", "beta"}});
  }

  std::unique_ptr<BackupService> MakeService() {
    app::TStartup startup;
    startup.executablePath = QString::fromStdString(dir_.File("vorlune"));
    startup.unattended = true;
    startup.now = [] { return QDateTime(QDate(2011, 3, 7), QTime(23, 30)); };
    auto service = std::make_unique<BackupService>(startup);
    service->Notify = [this](const QString& title, const QString&) { notes_ << title; };
    return service;
  }
  void WriteSettings(const std::string& lines) const {
    dir_.Write("vorlune.ini", "[Backup]\n" + lines);
  }
  void WriteBackupSettings() const {
    WriteSettings("Directory=" + dir_.File("source") + "\nToDirectory=" + dir_.File("target") +
                  "\nKeep=2\nType=1\n");
  }
  // Runs the unattended backup as "-a" does and returns its status.
  static int RunUnattended(BackupService& service) {
    service.Prepare();
    std::optional<int> status;
    QObject::connect(&service, &BackupService::UnattendedFinished, [&](int s) { status = s; });
    service.RunUnattended();
    while (!status)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *status;
  }
  std::string Archive() const { return dir_.File("target/source-M-07.zip"); }
  std::string Log() const { return ReadFile(dir_.File("Log/Vorlune/Vorlune201103.log")); }

  TempDir dir_;
  ScopedPrompts prompts_;
  QStringList notes_;
};

// "-a" is the service alone: the run creates no widget.
TEST_F(BackupServiceTest, AnUnattendedRunBacksUpWithoutAnyWindow) {
  WriteBackupSettings();
  const QWidgetList before = QApplication::allWidgets();
  auto service = MakeService();
  QWidgetList during;
  QObject::connect(service.get(), &BackupService::BackupFinished,
                   [&] { during = QApplication::allWidgets(); });
  EXPECT_EQ(RunUnattended(*service), 0);
  EXPECT_EQ(during.size(), before.size()) << "no widget while it ran";
  EXPECT_EQ(QApplication::allWidgets().size(), before.size());
  EXPECT_TRUE(SelfTestProblems(Archive()).empty());
  EXPECT_NE(Log().find(" - OK         - Backup : "), std::string::npos);
  EXPECT_TRUE(prompts_->questions.empty());
}

// The program itself: a platform plugin that does not exist would stop any program that
// makes a widget or a window; "-a" never loads one.
TEST_F(BackupServiceTest, TheUnattendedProgramLoadsNoWindowSystem) {
  const std::string program = dir_.File("vorlune");
  fs::copy_file(VORLUNE_PATH, program);
  WriteBackupSettings();
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "no-such-platform");
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(program), {"-a"});
  ASSERT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  const std::string archive =
      dir_.File("target/source-M-" + QDate::currentDate().toString("dd").toStdString() + ".zip");
  EXPECT_TRUE(SelfTestProblems(archive).empty());
}

// The program itself with exclusions in its settings file: the log files and the cache folder
// stay out, a folder of the same name further down does not.
TEST_F(BackupServiceTest, TheUnattendedProgramLeavesTheExclusionsOut) {
  const std::string program = dir_.File("vorlune");
  fs::copy_file(VORLUNE_PATH, program);
  WriteTree(dir_.File("source"), {{"run.log", "log"},
                                  {"sub/old.log", "old log"},
                                  {"cache/c.bin", "cached"},
                                  {"sub/cache/d.txt", "kept"}});
  WriteSettings("Directory=" + dir_.File("source") + "\nToDirectory=" + dir_.File("target") +
                "\nKeep=0\nType=1\nExclude=*.log;cache\n");
  QProcess process;
  process.start(QString::fromStdString(program), {"-a"});
  ASSERT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  EXPECT_EQ(
      ArchiveNames(dir_.File("target/source.zip")),
      (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt", "sub/cache/", "sub/cache/d.txt"}));
}

// Nobody is there to answer: a file that fails ends the run failed, and the desktop is told.
TEST_F(BackupServiceTest, AnUnattendedRunAsksNobodyAndEndsFailed) {
  WriteBackupSettings();
  auto service = MakeService();
  QObject::connect(
      service.get(), &BackupService::OverallProgress, service.get(),
      [this](double, int phase) {
        if (phase == ppStart)
          fs::remove(dir_.File("source/sub/b.txt"));
      },
      Qt::DirectConnection);
  EXPECT_EQ(RunUnattended(*service), 1);
  EXPECT_TRUE(prompts_->questions.empty());
  EXPECT_NE(Log().find(" - Failed     - Backup : "), std::string::npos);
  EXPECT_FALSE(fs::exists(Archive()));
  EXPECT_EQ(notes_, QStringList{"Backup failed"});
}

TEST_F(BackupServiceTest, AnUnattendedRunThatCannotRunEndsFailedWithItsRecord) {
  dir_.Write("blocked", "a file where the target directory belongs");
  WriteSettings("Directory=" + dir_.File("source") + "\nToDirectory=" + dir_.File("blocked/x") +
                "\nKeep=0\n");
  auto service = MakeService();
  EXPECT_EQ(RunUnattended(*service), 1);
  EXPECT_TRUE(prompts_->questions.empty());
  EXPECT_NE(
      Log().find(" - Error  : Cannot create " + dir_.File("blocked/x") + ": Not a directory\r\n"),
      std::string::npos)
      << Log();
}

// Before anything is set up there is nothing to back up, and no record of a backup of "/".
TEST_F(BackupServiceTest, AnUnattendedRunBeforeAnySetupRefuses) {
  auto service = MakeService();
  EXPECT_EQ(RunUnattended(*service), 1);
  EXPECT_EQ(service->LastBackup().Error, "Nothing to back up: choose a source first.");
  EXPECT_FALSE(fs::exists(dir_.File("Log/Vorlune/Vorlune201103.log")));
}

// Requests of second starts wait for the running backup; each gets its own, with its status.
TEST_F(BackupServiceTest, RequestsWaitForTheRunningBackupAndGetTheirStatus) {
  WriteBackupSettings();
  auto service = MakeService();
  service->Prepare();
  std::vector<int> replies;
  bool asked = false;
  QObject::connect(
      service.get(), &BackupService::Searching, service.get(),
      [&](int) {
        if (!std::exchange(asked, true))
          QMetaObject::invokeMethod(
              service.get(),
              [&] { service->RequestBackup([&](int status) { replies.push_back(status); }); },
              Qt::BlockingQueuedConnection);
      },
      Qt::DirectConnection);
  EXPECT_TRUE(service->StartBackup(BackupService::TTrigger::tgDaily));
  EXPECT_FALSE(service->StartBackup(BackupService::TTrigger::tgDaily)) << "one job at a time";
  while (replies.empty())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(replies, std::vector<int>{0});
  std::size_t records = 0;
  for (std::size_t at = Log().find(" - OK "); at != std::string::npos;
       at = Log().find(" - OK ", at + 1))
    ++records;
  EXPECT_EQ(records, 2u);
}

// A stop (SIGTERM) that comes before the run leaves no archive and ends cancelled.
TEST_F(BackupServiceTest, AnUnattendedStartStoppedBeforeItsRunEndsCancelled) {
  WriteBackupSettings();
  auto service = MakeService();
  service->Stop();
  EXPECT_EQ(RunUnattended(*service), 2);
  EXPECT_FALSE(fs::exists(Archive()));
}

// A second start from the menu asks the running instance for its window.
TEST_F(BackupServiceTest, ASecondStartAsksForTheWindow) {
  app::TStartup startup;
  startup.executablePath = QString::fromStdString(dir_.File("vorlune"));
  startup.channelName = QString::fromStdString(dir_.File("channel"));
  BackupService service(startup);
  service.OpenChannel();
  int shown = 0;
  QObject::connect(&service, &BackupService::ShowRequested, [&] { ++shown; });
  bool answered = false;
  QThread* second = QThread::create(
      [&] { answered = app::RequestWindow(QString::fromStdString(dir_.File("channel")), 5000); });
  bool ended = false;
  // The end reaches this thread as an event, which ends the wait.
  QObject::connect(second, &QThread::finished, qApp, [&] { ended = true; });
  second->start();
  while (!ended)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  second->wait();
  delete second;
  EXPECT_TRUE(answered);
  EXPECT_EQ(shown, 1);
}

TEST_F(BackupServiceTest, AFolderThatCannotBeMadeStopsTheStart) {
  dir_.Write("Log", "a file where the log folder belongs");
  auto service = MakeService();
  try {
    service->Prepare();
    ADD_FAILURE() << "prepared";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create " + dir_.File("Log/Vorlune"));
  }
}

} // namespace
} // namespace vorlune::testing
