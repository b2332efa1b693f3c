#include "platform/directory_handle.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vorlune::platform {
namespace {

using vorlune::testing::TempDir;
namespace fs = std::filesystem;

std::vector<WideString> Steps(const std::string& path) {
  std::vector<WideString> steps;
  for (const auto& step : fs::path(path))
    steps.push_back(Utf8ToWide(step.string()));
  return steps;
}

std::string Repeated(const std::string& step, int count) {
  std::string path;
  for (int i = 0; i < count; ++i)
    path += (path.empty() ? "" : "/") + step;
  return path;
}

// Each way down gives the directory that its steps name, whichever way came before: a
// way that shares the previous one's levels, one that turns back up past the held levels, one
// that goes elsewhere. A file made there lands there.
TEST(DirectoryChainTest, EveryWayReachesTheDirectoryItNames) {
  const TempDir dir;
  const WideString root = dir.WideFile("root/");
  const std::string deep = Repeated("d", 40);
  const std::vector<std::string> ways = {"a/b/c",
                                         "a/b",
                                         "a/b/c/e",
                                         "a/x",
                                         "",
                                         deep,
                                         Repeated("d", 3),
                                         Repeated("d", 33),
                                         deep,
                                         Repeated("d", 17) + "/y",
                                         Repeated("d", 16),
                                         "a/b/c"};
  TDirectoryChain chain;
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    const TDirectoryChain::TDescent descent = chain.Descend(root, Steps(way), true);
    ASSERT_NE(descent.Directory, nullptr);
    EXPECT_TRUE(descent.Link.empty());
    const WideString expected = way.empty() ? root : root + Utf8ToWide(way) + u"/";
    EXPECT_EQ(descent.Directory->Path(), expected);
    const std::unique_ptr<TFileStream> file = descent.Directory->CreateTempFile();
    const WideString name = ExtractFileName(file->FileName());
    EXPECT_TRUE(fs::is_regular_file(WideToUtf8(expected + name)));
    EXPECT_TRUE(descent.Directory->Delete(name));
  }
  EXPECT_EQ(chain.Descend(root, Steps("a/missing"), false).Directory, nullptr)
      << "nothing is made unless asked";
  EXPECT_FALSE(fs::exists(dir.File("root/a/missing")));
}

#ifndef _WIN32
TEST(DirectoryChainTest, ALinkOnTheWayIsNeverFollowed) {
  const TempDir dir;
  fs::create_directories(dir.File("root/a"));
  fs::create_directories(dir.File("outside"));
  fs::create_directory_symlink("../../outside", dir.File("root/a/link"));
  TDirectoryChain chain;
  const auto descent = chain.Descend(dir.WideFile("root/"), Steps("a/link/below"), true);
  EXPECT_EQ(descent.Directory, nullptr);
  EXPECT_EQ(descent.Link, dir.WideFile("root/a/link"));
  EXPECT_TRUE(fs::is_empty(dir.File("outside")));
  EXPECT_NE(chain.Descend(dir.WideFile("root/"), Steps("a/other"), true).Directory, nullptr)
      << "the way stays open for the next step";
}
#endif

#ifdef __linux__
// A tree deeper than a process may hold descriptors holds only a few of them.
TEST(DirectoryChainTest, ADeepWayHoldsFewDescriptors) {
  auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const TempDir dir;
  TDirectoryChain chain;
  const auto before = openDescriptors();
  constexpr int Depth = 600;
  ASSERT_NE(chain.Descend(dir.WideFile("root/"), Steps(Repeated("d", Depth)), true).Directory,
            nullptr);
  EXPECT_LE(openDescriptors() - before, Depth / TDirectoryChain::Stride + 2);
  ASSERT_NE(chain.Descend(dir.WideFile("root/"), Steps(Repeated("d", Depth - 5)), true).Directory,
            nullptr);
  EXPECT_LE(openDescriptors() - before, Depth / TDirectoryChain::Stride + 2);
  chain.Clear();
  EXPECT_EQ(openDescriptors(), before);
}
#endif

} // namespace
} // namespace vorlune::platform
