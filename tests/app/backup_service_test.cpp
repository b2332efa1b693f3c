#include "app/backup_service.h"
#include "tests/app/unattended_run.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QProcess>
#include <atomic>
#include <csignal>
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
    // A millisecond passes whenever the run looks at the clock.
    startup.steadyMs = [ms = steadyMs_] { return ms->fetch_add(1); };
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
  std::string Archive() const { return dir_.File("target/source-M-07.zip"); }
  std::string Log() const { return ReadFile(dir_.File("Log/Vorlune/Vorlune201103.log")); }

  TempDir dir_;
  ScopedPrompts prompts_;
  QStringList notes_;
  std::shared_ptr<std::atomic<qint64>> steadyMs_ = std::make_shared<std::atomic<qint64>>(0);
};

// What a view connected to the service is told, and how it ended each operation.
struct ProgressWatcher : QObject {
  explicit ProgressWatcher(BackupService& service) {
    connect(&service, &BackupService::Searching, this, [this] { ++updates; });
    connect(&service, &BackupService::OverallProgress, this, [this](double, int phase) {
      if (phase == ppProcess)
        ++updates;
      else if (phase == ppEnd)
        endedAt << QString("%1 of %2").arg(file).arg(files);
    });
    connect(&service, &BackupService::FileProgress, this,
            [this](const QString&, double, int f, int fs) {
              ++updates;
              file = f;
              files = fs;
            });
  }
  int updates = 0;
  int file = 0;
  int files = 0;
  QStringList endedAt;
};

// "-a" is the service alone: the run creates no widget. A watcher that connects is told a
// few times a second however many files and blocks go by, and ends each operation with its
// last values.
TEST_F(BackupServiceTest, AnUnattendedRunBacksUpWithoutAnyWindow) {
  FileList many{{"large.bin", Text(6'000'000)}};
  for (int i = 0; i < 1500; ++i)
    many.push_back({"many/" + std::to_string(i) + ".txt", std::to_string(i)});
  WriteTree(dir_.File("source"), many);
  WriteBackupSettings();
  const QWidgetList before = QApplication::allWidgets();
  auto service = MakeService();
  const ProgressWatcher watcher(*service);
  QWidgetList during;
  QObject::connect(service.get(), &BackupService::BackupFinished,
                   [&] { during = QApplication::allWidgets(); });
  EXPECT_EQ(RunUnattended(*service), 0);
  EXPECT_EQ(during.size(), before.size()) << "no widget while it ran";
  EXPECT_EQ(QApplication::allWidgets().size(), before.size());
  QCoreApplication::processEvents();
  const qint64 seconds = *steadyMs_ / 1000 + 1;
  EXPECT_GT(*steadyMs_, 5000) << "the run took thousands of events";
  EXPECT_GT(watcher.updates, 0);
  EXPECT_LE(watcher.updates, 30 * seconds) << "at most ten times a second for each signal";
  const QString all = QString("%1 of %1").arg(ArchiveNames(Archive()).size());
  EXPECT_EQ(watcher.endedAt, QStringList({all, all})) << "writing, then verifying";
  EXPECT_TRUE(SelfTestProblems(Archive()).empty());
  EXPECT_NE(Log().find(" - OK         - Backup : "), std::string::npos);
  EXPECT_TRUE(prompts_->questions.empty());
}

// "-a" copies the unchanged files from the run before unless the plan says otherwise.
TEST_F(BackupServiceTest, AnUnattendedRunReusesUnchangedFilesAsThePlanSays) {
  for (const char* reuse : {"", "ReuseUnchanged=0\n"}) {
    SCOPED_TRACE(reuse);
    fs::remove_all(dir_.File("Log"));
    fs::remove_all(dir_.File("target"));
    WriteSettings("Directory=" + dir_.File("source") + "\nToDirectory=" + dir_.File("target") +
                  "\nKeep=0\nType=1\n" + reuse);
    for (int run = 0; run < 2; ++run) {
      auto service = MakeService();
      ASSERT_EQ(RunUnattended(*service), 0);
    }
    EXPECT_EQ(Log().find(" - Reused : 2 unchanged entries copied from " +
                         dir_.File("target/source.zip")) != std::string::npos,
              std::string(reuse).empty())
        << Log();
    EXPECT_TRUE(SelfTestProblems(dir_.File("target/source.zip")).empty());
  }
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

// What the peers make of an encrypted archive: 7-Zip tests it with the password and fails
// without it or with another, and names every entry's method AES-256.
void ExpectEncryptedFor(const std::string& archive, const std::string& password) {
  const std::string quoted = ShellQuote(archive);
  EXPECT_EQ(RunCommand("7zz t -p" + ShellQuote(password) + " " + quoted + " >/dev/null 2>&1"), 0);
  EXPECT_NE(RunCommand("7zz t " + quoted + " </dev/null >/dev/null 2>&1"), 0);
  EXPECT_NE(RunCommand("7zz t -pwrong " + quoted + " >/dev/null 2>&1"), 0);
  std::string listing;
  RunCommand("7zz l -slt -p" + ShellQuote(password) + " " + quoted, &listing);
  std::size_t files = 0;
  for (std::size_t at = listing.find("Method = "); at != std::string::npos;
       at = listing.find("Method = ", at + 1))
    if (listing.compare(at, 16, "Method = AES-256") == 0)
      ++files;
  EXPECT_EQ(files, 2u) << listing;
}

// An encrypted plan run unattended: with the password in the store every entry is AES-256 and
// verified; without one the run fails with why, and the slot keeps its archive byte for byte.
TEST_F(BackupServiceTest, AnEncryptedBackupTakesItsPasswordFromTheStoreOrFails) {
  struct Case {
    const char* stored; // none when the store holds no password
    int status;
  };
  const Case cases[] = {{"s3cret", 0}, {nullptr, 1}, {"", 1}};
  const std::string previous = "the slot's archive of an earlier run";
  for (const Case& c : cases) {
    fs::remove_all(dir_.File("target"));
    fs::remove_all(dir_.File("Log"));
    dir_.Write("target/source-M-07.zip", previous);
    WriteSettings("Directory=" + dir_.File("source") + "\nToDirectory=" + dir_.File("target") +
                  "\nKeep=2\nType=1\nEncrypt=1\n");
    auto service = MakeService();
    service->Secrets = std::make_shared<app::TMemoryStore>();
    if (c.stored)
      service->KeepPassword(c.stored);
    EXPECT_EQ(RunUnattended(*service), c.status) << c.stored;
    EXPECT_FALSE(ReadFile(dir_.File("vorlune.ini")).find("s3cret") != std::string::npos);
    if (c.status == 0) {
      ExpectEncryptedFor(Archive(), c.stored);
      continue;
    }
    EXPECT_EQ(ReadFile(Archive()), previous) << c.stored;
    const std::string reason = "The backup is to be encrypted, but its password cannot be had: ";
    EXPECT_NE(Log().find(" - Error  : " + reason), std::string::npos) << Log();
    EXPECT_EQ(notes_.back(), "Backup failed");
  }
}

// A session without any secret store: the program's "-a" fails at once with the store's reason
// and keeps the slot's archive.
TEST_F(BackupServiceTest, AnEncryptedBackupWithoutASecretStoreFailsWithWhy) {
  const std::string program = dir_.File("vorlune");
  fs::copy_file(VORLUNE_PATH, program);
  WriteSettings("Directory=" + dir_.File("source") + "\nToDirectory=" + dir_.File("target") +
                "\nKeep=0\nType=1\nEncrypt=1\n");
  const std::string previous = "the slot's archive of an earlier run";
  dir_.Write("target/source.zip", previous);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DBUS_SESSION_BUS_ADDRESS",
                     QString::fromStdString("unix:path=" + dir_.File("no-bus")));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(program), {"-a"});
  ASSERT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 1);
  const std::string said = process.readAllStandardError().toStdString();
  EXPECT_NE(
      said.find("vorlune: backup failed: The backup is to be encrypted, but its password cannot "
                "be had: "),
      std::string::npos)
      << said;
  EXPECT_EQ(ReadFile(dir_.File("target/source.zip")), previous);
}

// The desktop's own secret store: gnome-keyring's daemon on a bus of the test's own, unlocked.
// Only the processes started here see that bus: a connection of the test process's would
// outlive it.
class RealSecretStoreTest : public BackupServiceTest {
protected:
  void SetUp() override {
    if (RunCommand("command -v dbus-daemon gnome-keyring-daemon >/dev/null") != 0)
      GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
    for (const char* folder : {"keyring/data", "keyring/run", "keyring/home"})
      fs::create_directories(dir_.File(folder));
    fs::permissions(dir_.File("keyring/run"), fs::perms::owner_all);
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("XDG_DATA_HOME", QString::fromStdString(dir_.File("keyring/data")));
    environment_.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir_.File("keyring/run")));
    environment_.insert("HOME", QString::fromStdString(dir_.File("keyring/home")));
    const std::string exports = "export XDG_DATA_HOME=" + ShellQuote(dir_.File("keyring/data")) +
                                " XDG_RUNTIME_DIR=" + ShellQuote(dir_.File("keyring/run")) +
                                " HOME=" + ShellQuote(dir_.File("keyring/home"));
    const std::string busFile = ShellQuote(dir_.File("keyring/bus"));
    std::string started;
    RunCommand(exports + "; dbus-daemon --session --fork --print-address=1 --print-pid=1 > " +
                   busFile + " && export DBUS_SESSION_BUS_ADDRESS=$(head -1 " + busFile +
                   ") && { printf unlock | gnome-keyring-daemon --unlock --components=secrets "
                   "--foreground >/dev/null 2>&1 & echo $!; }",
               &started);
    const std::string bus = ReadFile(dir_.File("keyring/bus"));
    const std::size_t newline = bus.find('\n');
    if (newline == std::string::npos || started.empty())
      GTEST_SKIP() << "no private session bus with a keyring could be started: " << bus;
    pids_ = {std::stoi(bus.substr(newline + 1)), std::stoi(started)};
    environment_.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.substr(0, newline)));
    // The daemon owns its name on the bus a moment after it starts.
    const std::string onBus =
        exports + "; export DBUS_SESSION_BUS_ADDRESS=" + ShellQuote(bus.substr(0, newline)) + "; ";
    std::string names;
    for (int tries = 0; tries < 100 && names.find("org.freedesktop.secrets") == std::string::npos;
         ++tries)
      RunCommand(onBus + "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                         "org.freedesktop.DBus.ListNames 2>/dev/null || sleep 0.05",
                 &names);
  }
  void TearDown() override {
    for (pid_t pid : pids_)
      ::kill(pid, SIGTERM);
  }

  // Runs `program` with `arguments` on the private bus; its exit status.
  int Run(const std::string& program, const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.start(QString::fromStdString(program), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return process.exitCode();
  }

  QProcessEnvironment environment_;
  std::vector<pid_t> pids_;
};

// An encrypted backup made unattended with the keyring's password; once the keyring no longer
// holds it, the run fails and the archive stays as it was.
TEST_F(RealSecretStoreTest, AnUnattendedEncryptedBackupReadsThePasswordFromTheKeyring) {
  const std::string program = dir_.File("vorlune");
  fs::copy_file(VORLUNE_PATH, program);
  WriteSettings("Directory=" + dir_.File("source") + "\nToDirectory=" + dir_.File("target") +
                "\nKeep=0\nType=1\nEncrypt=1\n");
  const QString ini = QString::fromStdString(dir_.File("vorlune.ini"));
  ASSERT_EQ(Run(SECRET_STORE_TOOL_PATH, {"write", ini, "keyring s3cret"}), 0);
  EXPECT_EQ(Run(program, {"-a"}), 0);
  ExpectEncryptedFor(dir_.File("target/source.zip"), "keyring s3cret");

  const std::string archive = ReadFile(dir_.File("target/source.zip"));
  ASSERT_EQ(Run(SECRET_STORE_TOOL_PATH, {"remove", ini}), 0);
  EXPECT_EQ(Run(program, {"-a"}), 1);
  EXPECT_EQ(ReadFile(dir_.File("target/source.zip")), archive) << "kept byte for byte";
  const std::string log = ReadFile(dir_.File(
      "Log/Vorlune/Vorlune" + QDate::currentDate().toString("yyyyMM").toStdString() + ".log"));
  EXPECT_NE(log.find("password cannot be had: the secret store holds no backup password"),
            std::string::npos)
      << log;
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
