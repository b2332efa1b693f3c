#include "app/dialogs.h"
#include "app/startup.h"
#include "app/text_functions.h"

#include <gtest/gtest.h>

namespace vorlune::app {
namespace {

TEST(TextFunctions, DeriveZipNameFollowsTheBackupType) {
  struct Case {
    const char* path;
    int type;
    const char* name;
  };
  const Case cases[] = {
      {"/data/Projects", 1, "Projects"},
      {"/data/Projects/", 1, ""},
      {"/", 1, ""},
      {"Data", 1, "Data"},
      {"", 1, ""},
      {"/docs/report.final.doc", 0, "report.final"},
      {"/docs/README", 0, "README"},
      {"/docs.old/README", 0, "README"},
      {"plan.xls", 0, "plan"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DeriveZipName(c.path, c.type), c.name) << c.path << " type " << c.type;
}

TEST(TextFunctions, GetTokenSplitsLikeATextList) {
  struct Case {
    const char* text;
    int index;
    const char* token;
  };
  const Case cases[] = {
      {"a/b/c", 0, "a"}, {"a/b/c", 2, "c"}, {"a/b/c", 3, ""}, {"a//c", 1, ""},
      {"a/b/", 2, ""},   {"/a", 0, ""},     {"/a", 1, "a"},   {"", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetToken(c.text, "/", c.index), c.token) << c.text << " #" << c.index;
}

TEST(TextFunctions, ReplaceCharDeletesWithAnEmptyReplacement) {
  EXPECT_EQ(ReplaceChar("\"/my files/a b.txt\"", "\"", ""), "/my files/a b.txt");
  EXPECT_EQ(ReplaceChar("a-b-c", "-", "/"), "a/b/c");
}

TEST(TextFunctions, FiltersBecomeQtFilters) {
  EXPECT_EQ(ToQtFilter("All Files (*.*)|*.*"), "All Files (*)");
  EXPECT_EQ(ToQtFilter("WinZip File (*.zip)|*.zip"), "WinZip File (*.zip)");
  EXPECT_EQ(ToQtFilter("Text (*.txt;*.log)|*.txt;*.log|All Files (*.*)|*.*"),
            "Text (*.txt *.log);;All Files (*)");
}

TEST(Startup, NamesFollowTheExecutablePath) {
  EXPECT_EQ(MutexName("/opt/Vorlune/vorlune"), "-OPT-VORLUNE-VORLUNE");
  EXPECT_EQ(MutexName("/opt/vorlune/Vorlune"), MutexName("/OPT/VORLUNE/VORLUNE"));
  EXPECT_EQ(IniFileName("/opt/Vorlune/vorlune"), "/opt/Vorlune/vorlune.ini");
  EXPECT_EQ(IniFileName("/opt/Vorlune/Vorlune.exe"), "/opt/Vorlune/Vorlune.ini");
}

} // namespace
} // namespace vorlune::app
