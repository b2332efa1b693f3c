#include "platform/named_mutex.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorlune::platform {
namespace {

using vorlune::testing::ScopedEnvironment;

TEST(NamedMutexTest, OneHolderAtATime) {
#ifdef _WIN32
  const std::string expected = "C:-opt-app-VORLUNE";
#else
  const testing::TempDir dir;
  const ScopedEnvironment runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
  const std::string expected = dir.Path() + "/C:-opt-app-VORLUNE";
#endif
  auto first = TNamedMutex::Create("C:/opt/app/VORLUNE");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Path(), expected);
  EXPECT_FALSE(TNamedMutex::Create("C:/opt/app/VORLUNE")) << "held";
  first.reset();
  EXPECT_TRUE(TNamedMutex::Create("C:/opt/app/VORLUNE")) << "released with its owner";
}

#ifndef _WIN32
// The session's runtime directory that the lock prefers when the variable is missing.
bool IsPrivateSessionDirectory() {
  struct stat status;
  const std::string session = "/run/user/" + std::to_string(getuid());
  return lstat(session.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

// Without the variable, a job started by cron must find the lock of the desktop's instance,
// in a directory nobody else can plant files in.
TEST(NamedMutexTest, WithoutARuntimeVariableTheDirectoryIsTheUsersAlone) {
  const testing::TempDir home;
  const ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
  const ScopedEnvironment homeVariable("HOME", home.Path().c_str());
  const ScopedEnvironment state("XDG_STATE_HOME", nullptr);
  const std::string directory = MutexDirectory();
  struct stat status;
  ASSERT_EQ(lstat(directory.c_str(), &status), 0) << directory;
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_uid, getuid());
  EXPECT_EQ(status.st_mode & 077, 0u) << directory;
}

// Another user who creates the /tmp fallback first must not keep this one from running.
TEST(NamedMutexTest, AnotherUsersDirectoryInTmpBlocksNothing) {
  const testing::TempDir home;
  const std::string homePath = home.File(".");
  const ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
  const ScopedEnvironment homeVariable("HOME", homePath.c_str());
  const ScopedEnvironment state("XDG_STATE_HOME", nullptr);
  const std::string squatted = "/tmp/vorlune-" + std::to_string(getuid());
  const bool planted = mkdir(squatted.c_str(), 0777) == 0;
  if (planted && getuid() == 0) {
    ASSERT_EQ(chown(squatted.c_str(), 65534, 65534), 0);
  }
  auto mutex = TNamedMutex::Create("/opt/app/VORLUNE");
  if (planted)
    rmdir(squatted.c_str());
  ASSERT_TRUE(mutex);
  if (!IsPrivateSessionDirectory()) {
    EXPECT_EQ(mutex->Path(), homePath + "/.local/state/vorlune/locks/-opt-app-VORLUNE");
  }
}

#endif

} // namespace
} // namespace vorlune::platform
