#include "platform/named_mutex.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlune::platform {
namespace {

using vorlune::testing::ScopedEnvironment;

TEST(NamedMutexTest, OneHolderAtATime) {
  const testing::TempDir dir;
  const ScopedEnvironment runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
  auto first = TNamedMutex::Create("/opt/app/VORLUNE");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Path(), dir.Path() + "/-opt-app-VORLUNE");
  EXPECT_FALSE(TNamedMutex::Create("/opt/app/VORLUNE")) << "held";
  first.reset();
  EXPECT_TRUE(TNamedMutex::Create("/opt/app/VORLUNE")) << "released with its owner";
}

// Without the variable, a job started by cron must find the lock of the desktop's instance,
// in a directory nobody else can plant files in.
TEST(NamedMutexTest, WithoutARuntimeVariableTheDirectoryIsTheUsersAlone) {
  const ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
  const std::string directory = MutexDirectory();
  struct stat status;
  ASSERT_EQ(lstat(directory.c_str(), &status), 0) << directory;
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_uid, getuid());
  EXPECT_EQ(status.st_mode & 077, 0u) << directory;
}

} // namespace
} // namespace vorlune::platform
