#include "platform/filesystem.h"
#include "platform/paths.h"
#include "tests/support/roots.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlune::platform {
namespace {

std::string Utf8(std::u16string_view text) {
  return WideToUtf8(text);
}
WideString Wide(std::string_view text) {
  return Utf8ToWide(text);
}

TEST(PathsTest, SplitsPathNameAndExtension) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
  };
  const Case cases[] = {
      {"/a/b.txt", "/a/", "b.txt", ".txt"},
      {"x.tar.gz", "", "x.tar.gz", ".gz"},
      {"/a.b/c", "/a.b/", "c", ""},
      {"/a/b/", "/a/b/", "", ""},
      {"/", "/", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Utf8(ExtractFilePath(Wide(c.path))), c.directory);
    EXPECT_EQ(Utf8(ExtractFileName(Wide(c.path))), c.name);
    EXPECT_EQ(Utf8(ExtractFileExt(Wide(c.path))), c.extension);
  }
}

TEST(PathsTest, ChangesExtensionOfTheNamePartOnly) {
  struct Case {
    const char* path;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {"a/b.zip", ".z01", "a/b.z01"},
      {"a.d/b", ".z01", "a.d/b.z01"},
      {"x.tar.gz", "", "x.tar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Utf8(ChangeFileExt(Wide(c.path), Wide(c.extension))), c.expected);
  }
}

using testing::Root;
using testing::Rooted;

TEST(PathsTest, AddsAndRemovesTrailingDelimiter) {
  EXPECT_EQ(Utf8(IncludeTrailingPathDelimiter(Wide(Rooted("/a")))), Rooted("/a/"));
  EXPECT_EQ(Utf8(IncludeTrailingPathDelimiter(Wide(Rooted("/a/")))), Rooted("/a/"));
  EXPECT_EQ(Utf8(ExcludeTrailingPathDelimiter(Wide(Rooted("/a/")))), Rooted("/a"));
  EXPECT_EQ(Utf8(ExcludeTrailingPathDelimiter(Wide(Rooted("/a")))), Rooted("/a"));
  EXPECT_EQ(Utf8(ExcludeTrailingPathDelimiter(Wide(Root))), Root);
  EXPECT_TRUE(IsAbsolutePath(Wide(Rooted("/a"))));
  EXPECT_FALSE(IsAbsolutePath(u"a/b"));
  EXPECT_FALSE(IsAbsolutePath(u""));
}

TEST(PathsTest, ExpandsAgainstBaseAndFoldsSteps) {
  struct Case {
    const char* path;
    const char* base;
    const char* expected;
  };
  const Case cases[] = {
      {"/a/b/../c", "", "/a/c"},   {"/a/./b//c", "", "/a/b/c"},     {"/a/b/", "", "/a/b/"},
      {"/../..", "", "/"},         {"x/./y", "/base", "/base/x/y"}, {"../../..", "/a/b", "/"},
      {"../c/", "/a/b/", "/a/c/"}, {"", "/a/b/", "/a/b/"},          {"/abs", "/ignored", "/abs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " on " + c.base);
    EXPECT_EQ(Utf8(ExpandFileName(Wide(Rooted(c.path)), Wide(Rooted(c.base)))), Rooted(c.expected));
  }
}

#ifdef _WIN32
TEST(PathsTest, SharesAndLongFormsKeepTheirRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"//server/share/a/../b", "//server/share/b"},
      {"//server/share/..", "//server/share/"},
      {"//?/D:/x/./y", "//?/D:/x/y"},
      {"//?/UNC/server/share/x/../y", "//?/UNC/server/share/y"},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(Utf8(ExpandFileName(Wide(path))), expected) << path;
  EXPECT_FALSE(IsAbsolutePath(u"/a")) << "a path on the current drive";
  EXPECT_EQ(Utf8(ExpandFileName(u"/a/./b", u"D:/x/y")), "D:/a/b");
  EXPECT_EQ(RootLength(u"//?/UNC/server"), 0u) << "no share, no root";
}
#endif

TEST(PathsTest, ExpandsRelativePathAgainstCurrentDirectory) {
  vorlune::testing::TempDir dir;
  WideString previous = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(Wide(dir.Path())));
  WideString expanded = ExpandFileName(u"sub/../file");
  WideString current = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(previous));

  EXPECT_EQ(current, ExcludeTrailingPathDelimiter(Wide(dir.Path())));
  EXPECT_EQ(expanded, dir.WideFile("file"));
}

} // namespace
} // namespace vorlune::platform
