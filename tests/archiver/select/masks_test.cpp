#include "archiver/select/masks.h"
#include "platform/filesystem.h"
#include "tests/support/roots.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <random>

namespace vorlune {
namespace {

using testing::Rooted;

using platform::Utf8ToWide;
using platform::WideToUtf8;

// The matcher as a plain recursion, exponential on masks with many '*'; short strings only.
bool ReferenceMatch(std::u16string_view text, std::u16string_view mask) {
  if (mask == u"*.*")
    return true;
  std::size_t i = 0, j = 0;
  for (;;) {
    if (mask.substr(j) == u"*")
      return true;
    if (i == text.size())
      return j == mask.size();
    if (j == mask.size())
      return false;
    if (mask[j] == u'*') {
      for (std::size_t p = i; p < text.size(); ++p)
        if (ReferenceMatch(text.substr(p), mask.substr(j + 1)))
          return true;
      return false;
    }
    if (mask[j] != u'?' && platform::UpperChar(mask[j]) != platform::UpperChar(text[i]))
      return false;
    ++i;
    ++j;
  }
}

TEST(WildcardMatchTest, Cases) {
  struct Case {
    const char* text;
    const char* mask;
    bool expected;
  } cases[] = {
      {"readme", "*.*", true},
      {"a.b", "*.*", true},
      {"a.TXT", "*.txt", true},
      {"a.txt.bak", "*.txt", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"", "*", true},
      {"", "*.*", true},
      {"", "", true},
      {"", "?", false},
      {"", "**", false},
      {"", "*.", false},
      {"a", "", false},
      {"/data/sub/x", "/data/*", true},
      {"/data", "/data/*", false},
      {"été.txt", "ÉTÉ*", true},
      {"ПРИВЕТ.doc", "привет.*", true},
      {"readme", "a*.*", false},
      {"ab.c", "a**.*", true}, // the rest "*.*" after a '*' matches anything
      {"ab", "a**.*", true},
      {"a", "a**.*", false}, // but a '*' needs a character to call it on
      {"a", "a*", true},
      {"a", "a**", false},
      {"README", "*.", false},
      {"axbyd", "a*b?d", true},
      {"abcbd", "a*b?d", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(Utf8ToWide(c.text), Utf8ToWide(c.mask)), c.expected)
        << c.text << " ~ " << c.mask;
  EXPECT_FALSE(WildcardMatch(u"a.TXT", u"*.txt", false));
}

TEST(WildcardMatchTest, AgreesWithTheRecursion) {
  std::mt19937 random(20240611);
  const std::u16string_view textChars = u"aAb./";
  const std::u16string_view maskChars = u"aAb./**?.";
  auto draw = [&](std::u16string_view chars, std::size_t maxLength) {
    std::u16string s(random() % (maxLength + 1), u' ');
    for (char16_t& c : s)
      c = chars[random() % chars.size()];
    return s;
  };
  for (int round = 0; round < 50000; ++round) {
    std::u16string text = draw(textChars, 8);
    std::u16string mask = draw(maskChars, 7);
    ASSERT_EQ(WildcardMatch(text, mask), ReferenceMatch(text, mask))
        << WideToUtf8(text) << " ~ " << WideToUtf8(mask);
  }
}

TEST(WildcardMatchTest, ManyStarsStayFast) {
  std::u16string text(4096, u'a');
  std::u16string mask;
  for (int i = 0; i < 30; ++i)
    mask += u"*a";
  EXPECT_FALSE(WildcardMatch(text, mask + u"*b"));
  EXPECT_TRUE(WildcardMatch(text, mask + u"*"));
}

TEST(ResolvePathTest, AgainstExistingAndMissingDirectories) {
  testing::TempDir temp;
  platform::ForceDirectories(temp.WideFile("sub"));
  const platform::WideString root = Utf8ToWide(temp.Path());
  const platform::WideString cwd = platform::GetCurrentDir() + u"/";
  struct Case {
    platform::WideString dir, name, defaultDir, expected;
  } cases[] = {
      {root + u"sub", u"", u"", root + u"sub/"},
      {root + u"sub/../sub", u"", u"", root + u"sub/"},
      {root + u"missing", u"", u"", root + u"missing"},
      {u"", u"", root + u"missing", root + u"missing/"},
      {u"", u"", u"", cwd},
      {u".", u"", u"", cwd},
      {Rooted(u"/"), u"", u"", Rooted(u"/")},
      {root + u"sub", u"a.txt", u"", root + u"sub/a.txt"},
      {root + u"missing", u"../x/./a.txt", u"", root + u"x/a.txt"},
      {u"", u"a.txt", root, root + u"a.txt"},
      {u"", u"a.txt", u"", cwd + u"a.txt"},
      {root, Rooted(u"/elsewhere/../a.txt"), u"", Rooted(u"/elsewhere/../a.txt")},
      {root, u"//srv/a.txt", u"", u"//srv/a.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolvePath(c.dir, c.name, c.defaultDir), c.expected)
        << WideToUtf8(c.dir) << " + " << WideToUtf8(c.name);
}

TEST(ResolveMaskTest, Rows) {
  testing::TempDir temp;
  const platform::WideString base = Utf8ToWide(temp.Path());
  const platform::WideString dir = base + u"in";
  platform::ForceDirectories(dir);
  struct Case {
    platform::WideString mask, fullMask;
    bool plainRelative;
  } cases[] = {
      {u"", u"", false},
#ifndef _WIN32
      {u"/", dir + u"/", false},
#endif
      {u"//srv/*.*", u"//srv/*.*", false},
      {Rooted(u"/data/*.txt"), Rooted(u"/data/*.txt"), false},
      {u"./*.txt", dir + u"/*.txt", false},
      {u"../*.txt", u"../*.txt", false},
      {u"sub/../*.txt", u"sub/../*.txt", false},
      {u"sub/..", u"sub/..", false},
      {u"*.txt", dir + u"/*.txt", true},
      {u"sub/*.txt", dir + u"/sub/*.txt", true},
  };
  for (const Case& c : cases) {
    TResolvedMask resolved = ResolveMask(c.mask, dir, base);
    EXPECT_EQ(resolved.FullMask, c.fullMask) << WideToUtf8(c.mask);
    EXPECT_EQ(resolved.PlainRelative, c.plainRelative) << WideToUtf8(c.mask);
  }
  EXPECT_EQ(ResolveMask(u"*.txt", u"", base).FullMask, base + u"*.txt");
  EXPECT_EQ(ResolveMask(u"*.txt", Rooted(u"/missing"), base).FullMask, Rooted(u"/missing/*.txt"));
}

TEST(MatchesDiskMaskTest, Cases) {
  struct Case {
    const char* path;
    const char* mask;
    bool isDirectory;
    bool expected;
  } cases[] = {
      {"/any/where", "*.*", true, true},
      {"/data/x.tmp", "*.tmp", false, true},
      {"/data/a/b/x.TMP", "*.tmp", false, true},
      {"/data/x.tmpl", "*.tmp", false, false},
      {"/data/x.tmp", "*.tmp", true, false},
      {"/data/tmp", "tmp*", true, true},
      {"/data/sub/tmp2/", "tmp*", true, true},
      {"/data/tmpfile", "tmp*", false, true},
      {"/data/xtmp", "tmp*", true, false},
      {"/data/temp", "temp", true, false},
      {"/data/temp", "temp", false, true},
      {"/backup/data.ZIP", "/backup/Data.zip", false, true},
      {"/backup/data.zip.bak", "/backup/Data.zip", false, false},
      {"/backup/sub/data.zip", "/backup/Data.zip", false, false},
      {"/data/sub/a.txt", "/data/sub/*.*", false, true},
      {"/data/SUB/deep/er/x", "/data/sub/*.*", false, true},
      {"/data/sub/deep", "/data/sub/*.*", true, true},
      {"/data/subway/a.txt", "/data/sub/*.*", false, false},
      {"/data/a.txt", "/data/sub/*.*", false, false},
      // "*.*" takes in names without a dot too, directly in the directory as below it.
      {"/data/sub/readme", "/data/sub/*.*", false, true},
      {"/data/sub", "/data/sub", true, true},
      {"", "/data", true, true},
      // A relative mask with a directory part is anchored at the effective base directory.
      {"/data/sub/x.tmp", "sub/*.tmp", false, true},
      {"/data/sub/deep/x.tmp", "sub/*.tmp", false, false},
      {"/data/other/x.tmp", "sub/*.tmp", false, false},
      {"/data/sub/a.txt", "sub/a.txt", false, true},
      {"/data/sub/x.tmp", "./sub/*.tmp", false, true},
      {"/data/sub/tmp", "sub/tmp", true, true},
      // A directory is one place however the path or the mask writes it.
      {"/data//sub/a.txt", "/data/sub/a.txt", false, true},
      {"/data/sub/a.txt", "/data/./sub//a.txt", false, true},
      {"/data/x/../sub/deep/", "/data/sub/*.*", true, true},
      {"/data/sub/deep", "/data//sub/deep", true, true},
      {"/data/sub/deep", "/data/sub/../deep", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesDiskMask(Utf8ToWide(Rooted(c.path)), Utf8ToWide(Rooted(c.mask)), c.isDirectory,
                              Rooted(u"/data/")),
              c.expected)
        << c.path << " ~ " << c.mask << (c.isDirectory ? " (directory)" : "");
}

TEST(MakeStoredNameTest, Modes) {
  struct Case {
    const char16_t* path;
    const char16_t* rootDir;
    TVZStorePathMode mode;
    const char16_t* baseDir;
    const char16_t* expected;
  } cases[] = {
      {u"/data/a.txt", u"/data", spRelativePath, u"/base", u"a.txt"},
      {u"/data/a.txt", u"/data", spNoPath, u"/base", u"a.txt"},
      {u"/data/a.txt", u"/data", spFullPath, u"/base", u"data/a.txt"},
      {u"/data/a.txt", u"/data", spFullPathWithDrive, u"/base", u"/data/a.txt"},
      {u"/other/b.txt", u"/data", spRelativePath, u"/base", u"other/b.txt"},
      {u"/other/b.txt", u"/data", spNoPath, u"/base", u"b.txt"},
      {u"/DATA/Sub/c.txt", u"/data/sub/", spRelativePath, u"/base", u"c.txt"},
      {u"/data/sub/d/e.txt", u"/data", spRelativePath, u"/base", u"sub/d/e.txt"},
      {u"/data/sub/", u"/data", spRelativePath, u"/base", u"sub"},
      {u"/data/sub/", u"/data", spFullPathWithDrive, u"/base", u"/data/sub"},
      {u"/data/", u"/data", spRelativePath, u"/base", u"data"},
      {u"/data/a.", u"/data", spRelativePath, u"/base", u"a"},
      {u"//data/a.txt", u"/data", spFullPath, u"/base", u"data/a.txt"},
      {u"/", u"/data", spFullPath, u"/base", u""},
      {u"sub/f.txt", u"", spRelativePath, u"/base", u"sub/f.txt"},
      {u"sub/f.txt", u"", spFullPath, u"/base", u"base/sub/f.txt"},
      {u"../g.txt", u"/data", spRelativePath, u"/base", u"g.txt"},
      {u"./h.txt", u"", spFullPathWithDrive, u"/base", u"/base/h.txt"},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    if (WideString(c.path).starts_with(u"//"))
      continue; // a share there
#endif
    EXPECT_EQ(MakeStoredName(Rooted(c.path), Rooted(c.rootDir), c.mode, Rooted(c.baseDir)),
              Rooted(c.expected))
        << WideToUtf8(c.path) << " under mode " << c.mode;
  }
}

} // namespace
} // namespace vorlune
