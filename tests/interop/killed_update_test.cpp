// vzip killed while it adds to or deletes from an archive, by SIGKILL or SIGTERM, at several
// moments: the next command finds the archive as it was, byte for byte, or complete with the
// change and sound for the peers, and nothing is left beside it.
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until vzip has begun to change the archive (its journal is there or its size moved)
// or has ended.
void WaitUntilTheUpdateBegins(pid_t pid, const std::string& archive, std::uintmax_t size) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && !fs::exists(archive + ".journal") &&
         fs::file_size(archive) == size && waitpid(pid, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(1ms);
}

struct TUpdate {
  const char* name;
  const char* command; // "a" adds the file, "d" deletes its entry
  const char* file;
};

TEST(KilledUpdateTest, TheNextCommandFindsThePreviousArchiveOrTheCompleteNewOne) {
  const TempDir dir;
  fs::create_directory(dir.File("tmp"));
  const ScopedEnvironment temp("TMPDIR", dir.File("tmp").c_str());
  dir.Write("first.bin", Noise(12 << 20, 1));
  for (int i = 0; i < 5; ++i)
    dir.Write("later" + std::to_string(i) + ".txt", std::string(3000 + i, 'a' + i));
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && " + ShellQuote(VZIP_PATH) +
                       " a -q base.zip first.bin later0.txt later1.txt later2.txt later3.txt "
                       "later4.txt"),
            0);
  dir.Write("big.bin", Noise(24 << 20, 2));
  dir.Write("first.bin", Noise(12 << 20, 3));
  const std::string base = ReadFile(dir.File("base.zip"));
  const std::string archive = dir.File("work.zip");

  const TUpdate updates[] = {{"Append", "a", "big.bin"},
                             {"ReplaceTheFirstEntry", "a", "first.bin"},
                             {"DeleteTheFirstEntry", "d", "first.bin"}};
  for (const TUpdate& update : updates) {
    for (int signal : {SIGKILL, SIGTERM}) {
      for (auto delay : {0ms, 20ms, 80ms, 250ms, 900ms}) {
        SCOPED_TRACE(std::string(update.name) + " signal " + std::to_string(signal) + " after " +
                     std::to_string(delay.count()) + " ms");
        fs::copy_file(dir.File("base.zip"), archive, fs::copy_options::overwrite_existing);
        const pid_t pid =
            std::string(update.command) == "a"
                ? StartProgram(VZIP_PATH, dir.Path(),
                               {"a", "-q", "-mx", "9", "work.zip", update.file})
                : StartProgram(VZIP_PATH, dir.Path(), {"d", "-q", "work.zip", update.file});
        WaitUntilTheUpdateBegins(pid, archive, base.size());
        std::this_thread::sleep_for(delay);
        kill(pid, signal);
        waitpid(pid, nullptr, 0);

        std::string listing;
        EXPECT_EQ(RunCommand(ShellQuote(VZIP_PATH) + " l " + ShellQuote(archive), &listing), 0);
        if (ReadFile(archive) != base) {
          const bool added = std::string(update.command) == "a";
          EXPECT_EQ(listing.find(update.file) != std::string::npos, added) << listing;
          EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(archive) + " >/dev/null 2>&1"), 0);
          EXPECT_EQ(RunCommand("7zz t -bd -bso0 -bse0 " + ShellQuote(archive)), 0);
        }
        EXPECT_FALSE(fs::exists(archive + ".journal"));
        EXPECT_TRUE(fs::is_empty(dir.File("tmp")));
      }
    }
  }
}

} // namespace
} // namespace vorlune::testing
