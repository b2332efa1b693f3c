#include "platform/wide_string.h"
#include "tests/support/scoped_environment.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace vorlune::platform {
namespace {

TEST(Utf8Test, RoundTrips) {
  for (const char* text : {"", "plain.txt", "d\xc3\xa9j\xc3\xa0/\xe2\x82\xac",
                           "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80 emoji"}) {
    EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
  }
  EXPECT_EQ(Utf8ToWide("\xf0\x9f\x98\x80"), u"\U0001F600");
}

TEST(Utf8Test, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToWide("a\xff"
                       "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToWide("\xc3"), u"\uFFFD");                     // cut short
  EXPECT_EQ(Utf8ToWide("\xc0\xaf"), u"\uFFFD\uFFFD");           // overlong
  EXPECT_EQ(Utf8ToWide("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
  EXPECT_EQ(WideToUtf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
}

TEST(CodePageTest, RoundTripsOfAccentedNames) {
  const WideString name = u"caf\u00e9/r\u00e9sum\u00e9.txt";
  struct Case {
    CodePage page;
    std::string bytes;
  } cases[] = {
      {CodePage::Ansi, "caf\xe9/r\xe9sum\xe9.txt"},
      {CodePage::Oem, "caf\x82/r\x82sum\x82.txt"},
  };
  for (const Case& c : cases) {
    bool exact = false;
    EXPECT_EQ(WideToCodePage(name, c.page, &exact), c.bytes);
    EXPECT_TRUE(exact);
    EXPECT_EQ(CodePageToWide(c.bytes, c.page), name);
  }
}

TEST(CodePageTest, CharactersNeitherPageHoldsBecomeQuestionMarks) {
  const WideString name = u"\u65e5\u672c-\u20ac.txt"; // the euro sign is ANSI only
  bool exact = true;
  EXPECT_EQ(WideToCodePage(name, CodePage::Oem, &exact), "??"
                                                         "-?.txt");
  EXPECT_FALSE(exact);
  EXPECT_EQ(WideToCodePage(name, CodePage::Ansi, &exact), "??"
                                                          "-\x80.txt");
  EXPECT_FALSE(exact);
  EXPECT_EQ(WideToCodePage(u"\U0001F600", CodePage::Ansi), "?") << "one mark per character";
}

TEST(CodePageTest, EveryByteDecodes) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  for (CodePage page : {CodePage::Ansi, CodePage::Oem}) {
    bool exact = false;
    EXPECT_EQ(WideToCodePage(CodePageToWide(all, page), page, &exact), all);
    EXPECT_TRUE(exact);
  }
}

TEST(CodePageTest, DefaultPagesAndEnvironment) {
  const testing::ScopedEnvironment ansi("VORLUNE_ANSI_CODEPAGE", nullptr);
  {
    const testing::ScopedEnvironment oem("VORLUNE_OEM_CODEPAGE", nullptr);
    EXPECT_EQ(CodePageName(CodePage::Ansi), "CP1252");
    EXPECT_EQ(CodePageName(CodePage::Oem), "CP437");
  }
  const testing::ScopedEnvironment oem("VORLUNE_OEM_CODEPAGE", "CP850");
  EXPECT_EQ(CodePageName(CodePage::Oem), "CP850");
}

TEST(CaseTest, SimpleMappingOfCodeUnits) {
  EXPECT_EQ(WideUpperCase(u"abc\u00e9\u00df\u0101\u0444"), u"ABC\u00c9\u00df\u0100\u0424");
  EXPECT_EQ(WideLowerCase(u"ABC\u00c9"), u"abc\u00e9");
#ifndef _WIN32
  // The C library lowers the dotted capital I to a plain i; Windows keeps it.
  EXPECT_EQ(WideLowerCase(u"\u0130"), u"i");
#endif
  EXPECT_TRUE(SameTextWide(u"Dir/FILE.txt", u"dir/file.TXT"));
  EXPECT_TRUE(SameTextWide(u"\u00c9t\u00e9", u"\u00e9T\u00c9"));
  EXPECT_FALSE(SameTextWide(u"a", u"ab"));
  std::u16string surrogates = u"\U0001F600";
  EXPECT_EQ(WideUpperCase(surrogates), surrogates);
}

TEST(CaseTest, ReplaceChar) {
  EXPECT_EQ(ReplaceChar(u"a/b/c", u'/', u'\\'), u"a\\b\\c");
}

} // namespace
} // namespace vorlune::platform
