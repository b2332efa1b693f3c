// The program started as a real process, as a user starts it.
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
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

pid_t Launch(const std::string& program) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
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

int Stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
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

TEST(Instance, AnUnattendedStartBacksUpAndEnds) {
  const TempDir dir;
  const std::string program = CopyProgram(dir, "app");
  dir.Write("source/a.txt", "alpha");
  dir.Write("app/vorlune.ini", "[Backup]\nDirectory=" + dir.File("source") +
                                   "\nToDirectory=" + dir.File("target") + "\nKeep=0\nType=1\n");
  EXPECT_EQ(RunCommand("timeout 60 " + ShellQuote(program) + " -a"), 0);
  EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(dir.File("target/source.zip"))), 0);
  int logs = 0;
  for (const auto& entry : fs::directory_iterator(dir.File("app/Log/Vorlune"))) {
    ++logs;
    EXPECT_NE(ReadFile(entry.path().string()).find(" - OK         - Backup : "), std::string::npos);
  }
  EXPECT_EQ(logs, 1);
}

} // namespace
} // namespace vorlune::testing
