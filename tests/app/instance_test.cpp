// The program started as a real process, as a user starts it.
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <QDate>
#include <QLocale>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;

// A copy of the program in its own directory.
std::string CopyProgram(const TempDir& dir, const std::string& folder) {
  fs::create_directories(dir.File(folder));
  const std::string path = dir.File(folder + "/vorlune");
  fs::copy_file(VORLUNE_PATH, path);
  return path;
}

pid_t Launch(const std::string& program, const char* argument = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits for the program to take its lock: its log folder appears after the lock is held.
void WaitForStart(const std::string& program) {
  const fs::path log = fs::path(program).parent_path() / "Log" / "Vorlune";
  for (int i = 0; i < 200 && !fs::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int Stop(pid_t pid, int signal = SIGTERM) {
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A program beside a backup definition of `source` into "target", one archive ("-" period).
std::string ProgramWithBackup(const TempDir& dir) {
  const std::string program = CopyProgram(dir, "app");
  dir.Write("app/vorlune.ini", "[Backup]\nDirectory=" + dir.File("source") +
                                   "\nToDirectory=" + dir.File("target") + "\nKeep=0\nType=1\n");
  return program;
}

// The month's log of the program in "app", whatever the month.
std::string ReadLog(const TempDir& dir) {
  std::string log;
  if (fs::exists(dir.File("app/Log/Vorlune")))
    for (const auto& entry : fs::directory_iterator(dir.File("app/Log/Vorlune")))
      log += ReadFile(entry.path().string());
  return log;
}

TEST(Instance, OneInstancePerExecutablePath) {
  const TempDir dir;
  const std::string first = CopyProgram(dir, "one");
  const std::string other = CopyProgram(dir, "two");
  const pid_t running = Launch(first);
  WaitForStart(first);

  EXPECT_EQ(RunCommand("timeout 60 " + ShellQuote(first)), 0) << "a second start ends at once";
  const pid_t copy = Launch(other);
  WaitForStart(other);
  int status = 0;
  EXPECT_EQ(waitpid(copy, &status, WNOHANG), 0) << "a copy elsewhere runs";
  Stop(copy);
  Stop(running);
}

TEST(Instance, AnUnattendedStartWithoutADisplayBacksUpAndEnds) {
  const TempDir dir;
  const std::string program = ProgramWithBackup(dir);
  dir.Write("source/a.txt", "alpha");
  EXPECT_EQ(RunCommand("env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY timeout 60 " +
                       ShellQuote(program) + " -a"),
            0);
  EXPECT_TRUE(SelfTestProblems(dir.File("target/source.zip")).empty());
  const std::string log = ReadLog(dir);
  EXPECT_NE(log.find(" - OK         - Backup : "), std::string::npos);
  EXPECT_EQ(log.find("\r\n*\r\n"), std::string::npos) << "one record";
}

TEST(Instance, AnUnattendedStartThatFailsEndsWithAFailedStatusAndRecord) {
  const TempDir dir;
  const std::string program = CopyProgram(dir, "app");
  dir.Write("blocked", "a file where the target belongs");
  dir.Write("app/vorlune.ini", "[Backup]\nDirectory=" + dir.Path() +
                                   "\nToDirectory=" + dir.File("blocked/target") + "\n");
  std::string output;
  EXPECT_EQ(RunCommand("timeout 60 " + ShellQuote(program) + " -a 2>&1", &output), 1);
  EXPECT_NE(output.find("vorlune: backup failed: Cannot create "), std::string::npos) << output;
  EXPECT_NE(ReadLog(dir).find(" - Failed     - Backup : "), std::string::npos);
}

TEST(Instance, AnUnattendedStartHandsItsBackupToTheRunningInstance) {
  const TempDir dir;
  const std::string program = ProgramWithBackup(dir);
  dir.Write("source/a.txt", "alpha");
  const pid_t running = Launch(program);
  WaitForStart(program);
  EXPECT_EQ(RunCommand("timeout 60 " + ShellQuote(program) + " -a"), 0);
  EXPECT_TRUE(SelfTestProblems(dir.File("target/source.zip")).empty());
  EXPECT_NE(ReadLog(dir).find(" - OK         - Backup : "), std::string::npos);
  int status = 0;
  EXPECT_EQ(waitpid(running, &status, WNOHANG), 0) << "the running instance goes on";
  Stop(running);
}

TEST(Instance, TwoUnattendedStartsBothBackUp) {
  const TempDir dir;
  const std::string program = ProgramWithBackup(dir);
  dir.Write("source/a.txt", "alpha");
  const pid_t first = Launch(program, "-a");
  WaitForStart(program);
  EXPECT_EQ(RunCommand("timeout 60 " + ShellQuote(program) + " -a"), 0);
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string log = ReadLog(dir);
  EXPECT_EQ(log.find("Cancelled"), std::string::npos) << log;
  EXPECT_TRUE(SelfTestProblems(dir.File("target/source.zip")).empty());
}

// An unattended run from cron or a timer has no tray icon: its failure goes to the desktop's
// notification service on the user's session bus.
TEST(Instance, AFailedUnattendedRunTellsTheDesktopsNotificationService) {
  const TempDir dir;
  std::string started;
  ASSERT_EQ(RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1", &started), 0)
      << started;
  std::istringstream lines(started);
  std::string address, daemon;
  std::getline(lines, address);
  std::getline(lines, daemon);
  const ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  const std::string notes = dir.File("notes"), ready = dir.File("ready");
  const pid_t service = fork();
  if (service == 0) {
    execl(FAKE_NOTIFICATIONS_PATH, FAKE_NOTIFICATIONS_PATH, notes.c_str(), ready.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const std::string program = CopyProgram(dir, "app");
  dir.Write("blocked", "a file where the target belongs");
  dir.Write("app/vorlune.ini", "[Backup]\nDirectory=" + dir.Path() +
                                   "\nToDirectory=" + dir.File("blocked/target") + "\n");
  EXPECT_EQ(RunCommand("timeout 60 " + ShellQuote(program) + " -a 2>/dev/null"), 1);
  Stop(service);
  kill(std::stoi(daemon), SIGTERM);
  EXPECT_EQ(ReadFile(notes).rfind("Backup failed | Cannot create " + dir.File("blocked/target"), 0),
            0u)
      << ReadFile(notes);
}

// The weekday slot comes from the system's locale; abbreviations that end in a dot lose it.
TEST(Instance, TheWeekdaySlotOfAGermanOrFrenchDesktopHasNoDot) {
  std::string installed;
  RunCommand("locale -a", &installed);
  for (const char* name : {"de_DE", "fr_FR"})
    if (installed.find(std::string(name) + ".utf8") == std::string::npos)
      GTEST_SKIP() << name << ".UTF-8 is not generated here: scripts/install-deps generates it";
  for (const char* name : {"de_DE", "fr_FR"}) {
    SCOPED_TRACE(name);
    const TempDir dir;
    const std::string program = ProgramWithBackup(dir);
    std::string settings = ReadFile(dir.File("app/vorlune.ini"));
    settings.replace(settings.find("Keep=0"), 6, "Keep=1");
    dir.Write("app/vorlune.ini", settings);
    dir.Write("source/a.txt", "alpha");
    const QString before = QLocale(name).toString(QDate::currentDate(), u"ddd");
    ASSERT_EQ(RunCommand("env LC_ALL=" + std::string(name) + ".UTF-8 timeout 60 " +
                         ShellQuote(program) + " -a"),
              0);
    const QString after = QLocale(name).toString(QDate::currentDate(), u"ddd");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.File("target")))
      names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0] == "source-D-" + QString(before).remove(u'.').toStdString() + ".zip" ||
                names[0] == "source-D-" + QString(after).remove(u'.').toStdString() + ".zip")
        << names[0];
    EXPECT_EQ(names[0].find(".."), std::string::npos) << names[0];
  }
}

// Stopped in the middle of writing, by a timer's stop or by force: the slot keeps the last
// good archive, and the part left by force goes at the next run.
TEST(Instance, AStoppedRunNeverCostsTheLastGoodArchive) {
  const TempDir dir;
  const std::string program = ProgramWithBackup(dir);
  dir.Write("source/a.txt", "alpha");
  ASSERT_EQ(RunCommand("timeout 60 " + ShellQuote(program) + " -a"), 0);
  const std::string previous = ReadFile(dir.File("target/source.zip"));
  dir.Write("source/big.bin", Noise(60 << 20));
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    const pid_t run = Launch(program, "-a");
    for (int i = 0; i < 2000 && !fs::exists(dir.File("target/source.zip.part")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int status = Stop(run, signal);
    EXPECT_EQ(ReadFile(dir.File("target/source.zip")), previous);
    if (signal == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
      EXPECT_NE(ReadLog(dir).find(" - Cancelled  - Backup : "), std::string::npos);
      EXPECT_FALSE(fs::exists(dir.File("target/source.zip.part")));
    }
  }
  fs::remove(dir.File("source/big.bin"));
  EXPECT_EQ(RunCommand("timeout 60 " + ShellQuote(program) + " -a"), 0);
  EXPECT_FALSE(fs::exists(dir.File("target/source.zip.part")));
}

} // namespace
} // namespace vorlune::testing
