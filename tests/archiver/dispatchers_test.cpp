#include "archiver/archiver.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlune {
namespace {

using platform::TPromptButtons;
using platform::TPromptResult;
using testing::ScopedPrompts;
using testing::TempDir;

class DispatcherTest : public ::testing::Test {
protected:
  ScopedPrompts prompts;
  TVZArchiver archiver;
};

TEST_F(DispatcherTest, FailureDecisionWithoutHandler) {
  struct Case {
    TVZNativeError nativeError;
    std::vector<TPromptResult> answers;
    TVZAction action;
    std::vector<TPromptButtons> asked; // the boxes shown, in order
  } cases[] = {
      {neVolumeCancelled, {}, fxaAbort, {}},
      {neNameTooLong, {TPromptResult::prIgnore}, fxaIgnore, {TPromptButtons::pbAbortIgnore}},
      {neNameTooLong, {TPromptResult::prAbort}, fxaAbort, {TPromptButtons::pbAbortIgnore}},
      {neCannotOpenSource,
       {TPromptResult::prRetry},
       fxaRetry,
       {TPromptButtons::pbAbortRetryIgnore}},
      {neCannotOpenSource,
       {TPromptResult::prIgnore},
       fxaIgnore,
       {TPromptButtons::pbAbortRetryIgnore}},
      {neCannotOpenSource,
       {TPromptResult::prClosed},
       fxaAbort,
       {TPromptButtons::pbAbortRetryIgnore}},
  };
  for (const Case& c : cases) {
    prompts->questions.clear();
    prompts->confirmAnswers.assign(c.answers.begin(), c.answers.end());
    TVZAction action = fxaRetry;
    archiver.DoProcessFileFailure(u"a/b.txt", poAdd, c.nativeError, ErrorCodeOf(c.nativeError),
                                  u"Cannot open file \"a/b.txt\"", action);
    EXPECT_EQ(action, c.action) << c.nativeError;
    ASSERT_EQ(prompts->questions.size(), c.asked.size()) << c.nativeError;
    for (std::size_t i = 0; i < c.asked.size(); ++i)
      EXPECT_EQ(prompts->questions[i].buttons, c.asked[i]);
  }
  EXPECT_EQ(prompts->questions.back().text,
            "Cannot open file \"a/b.txt\". File processing error, possibly disk is full");
}

TEST_F(DispatcherTest, FailureTextFor61IsTheMessageItself) {
  TVZAction action;
  archiver.DoProcessFileFailure(u"x", poAdd, 61, 36, u"File name is too long: \r\n\"x\"", action);
  EXPECT_EQ(prompts->questions.at(0).text, "File name is too long: \r\n\"x\"");
}

TEST_F(DispatcherTest, FailureHandlerStartsFromIgnore) {
  TVZAction seen = fxaAbort;
  archiver.OnProcessFileFailure = [&](TVZBaseArchiver* sender, const WideString&,
                                      TVZProcessOperation, std::int32_t native, std::int32_t code,
                                      const WideString&, TVZAction& action) {
    EXPECT_EQ(sender, &archiver);
    EXPECT_EQ(native, neVolumeCancelled);
    EXPECT_EQ(code, 24);
    seen = action;
  };
  TVZAction action = fxaAbort;
  archiver.DoProcessFileFailure(u"x", poExtract, 45, 24, u"m", action);
  EXPECT_EQ(seen, fxaIgnore);
  EXPECT_EQ(action, fxaIgnore) << "the handler's answer stands, 45 included";
  EXPECT_TRUE(prompts->questions.empty());
}

TEST_F(DispatcherTest, OverwritePromptAnswers) {
  struct Case {
    TPromptResult answer;
    bool confirm;
    TVZOverwriteMode mode;
  } cases[] = {
      {TPromptResult::prYes, true, omPrompt},     {TPromptResult::prNo, false, omPrompt},
      {TPromptResult::prNoToAll, false, omNever}, {TPromptResult::prYesToAll, true, omAlways},
      {TPromptResult::prClosed, false, omPrompt},
  };
  for (const Case& c : cases) {
    archiver.Options().OverwriteMode = omPrompt;
    prompts->confirmAnswers = {c.answer};
    WideString dest = u"/out/a.txt";
    bool confirm = !c.confirm;
    archiver.DoConfirmOverwrite(u"a.txt", dest, confirm);
    EXPECT_EQ(confirm, c.confirm);
    EXPECT_EQ(archiver.Options().OverwriteMode, c.mode);
  }
  EXPECT_EQ(prompts->questions.back().text, "Overwrite file \"/out/a.txt\" with \"a.txt\"");
  EXPECT_EQ(prompts->questions.back().buttons, TPromptButtons::pbYesNoNoToAllYesToAll);
}

TEST_F(DispatcherTest, ConfirmProcessFileDefaultsToTrue) {
  bool confirm = false;
  archiver.DoConfirmProcessFile(u"/a", poAdd, confirm);
  EXPECT_TRUE(confirm);
  archiver.OnConfirmProcessFile = [](TVZBaseArchiver*, const WideString&, TVZProcessOperation,
                                     bool&) {};
  confirm = false;
  archiver.DoConfirmProcessFile(u"/a", poAdd, confirm);
  EXPECT_TRUE(confirm) << "a handler that does nothing confirms";
}

TEST_F(DispatcherTest, PasswordDialog) {
  prompts->passwordAnswers = {{true, "s3cret"}, {false, "ignored"}, {true, std::string(300, 'p')}};
  std::string password = "old";
  bool skip = true;
  archiver.DoPassword(u"dir/file.txt", password, skip);
  EXPECT_EQ(password, "s3cret");
  EXPECT_FALSE(skip);
  EXPECT_EQ(prompts->questions.at(0).text, "Password for \"dir/file.txt\"\nEnter password: ");

  archiver.DoPassword(u"f", password, skip);
  EXPECT_TRUE(skip);
  EXPECT_EQ(password, "s3cret") << "Cancel keeps the old value";

  archiver.DoPassword(u"f", password, skip);
  EXPECT_EQ(password.size(), platform::MaxPasswordLength);
}

TEST_F(DispatcherTest, SilentServiceCancelsThePassword) {
  platform::InstallPromptService(nullptr);
  std::string password = "keep";
  bool skip = false;
  archiver.DoPassword(u"f", password, skip);
  EXPECT_TRUE(skip);
  EXPECT_EQ(password, "keep");
}

TEST_F(DispatcherTest, StoredNamesReachHandlersWithNativeSeparators) {
  WideString progressName;
  archiver.OnFileProgress = [&](TVZBaseArchiver*, const WideString& name, double,
                                TVZProcessOperation, TVZProgressPhase,
                                bool&) { progressName = name; };
  bool cancel = false;
  archiver.DoFileProgress(u"dir/file.txt", 0, poAdd, ppStart, cancel);
  EXPECT_EQ(progressName, u"dir/file.txt");

  archiver.OnStoreFile = [](TVZBaseArchiver*, WideString& name, std::uint32_t&, std::string&,
                            const WideString& original) {
    EXPECT_EQ(original, u"/src/x.txt");
    name = u"sub\\x.txt";
  };
  WideString stored = u"x.txt";
  std::uint32_t attr = 0x20;
  std::string comment;
  archiver.DoStoreFile(stored, attr, comment, u"/src/x.txt");
  EXPECT_EQ(stored, u"sub/x.txt") << "a stored name holds '/' only";

  WideString extracted = u"a/b/c.txt";
  archiver.DoExtractFile(extracted, attr, comment);
  EXPECT_EQ(extracted, u"a/b/c.txt");
}

TEST_F(DispatcherTest, StoreFileWithoutHandlerKeepsTheName) {
  WideString stored = u"a\\b.txt";
  std::uint32_t attr = 0;
  std::string comment;
  archiver.DoStoreFile(stored, attr, comment, u"/a");
  EXPECT_EQ(stored, u"a\\b.txt");
}

TEST_F(DispatcherTest, UnassignedProgressClearsACancel) {
  bool& cancel = testing::PartsView(archiver).CancelFlag();
  cancel = true;
  archiver.DoFileProgress(u"f", 50, poAdd, ppProcess, cancel);
  EXPECT_FALSE(archiver.CancelRequested());
  cancel = true;
  archiver.DoOverallProgress(50, poAdd, ppProcess, cancel);
  EXPECT_FALSE(archiver.CancelRequested());

  archiver.OnOverallProgress = [](TVZBaseArchiver*, double, TVZProcessOperation, TVZProgressPhase,
                                  bool& cancel) { cancel = true; };
  archiver.DoOverallProgress(50, poAdd, ppProcess, cancel);
  EXPECT_TRUE(archiver.CancelRequested());
}

TEST_F(DispatcherTest, CopyTempFileProgressStartsUncancelled) {
  bool seen = true;
  archiver.OnCopyTempFileProgress = [&](TVZBaseArchiver*, double, TVZProgressPhase, bool& cancel) {
    seen = cancel;
  };
  bool cancel = true;
  archiver.DoCopyTempFileProgress(0, ppStart, cancel);
  EXPECT_FALSE(seen);
}

TEST_F(DispatcherTest, BlankVolumeNumbersReachHandlersOneBased) {
  archiver.SetSpanningMode(smSplitting);
  for (auto [given, passed] : {std::pair{0, 1}, {-1, 1}, {4, 5}}) {
    int seen = 0;
    WideString seenName;
    archiver.OnRequestBlankVolume = [&](TVZBaseArchiver*, std::int32_t number, WideString& name,
                                        bool& cancel) {
      seen = number;
      seenName = name;
      EXPECT_FALSE(cancel);
    };
    WideString name = u"/b/data.zip";
    bool cancel = true;
    archiver.DoRequestBlankVolume(given, name, cancel);
    EXPECT_EQ(seen, passed);
    EXPECT_EQ(seenName, given == 4 ? u"/b/data.z05" : u"/b/data.z01");
  }
}

TEST_F(DispatcherTest, VolumePromptsWhenSpanning) {
  archiver.SetSpanningMode(smSpanning);
  WideString name = u"/media/disk/data.zip";
  bool cancel = false;

  prompts->confirmAnswers = {TPromptResult::prOk};
  archiver.DoRequestBlankVolume(2, name, cancel);
  EXPECT_FALSE(cancel);
  EXPECT_EQ(prompts->questions.back().text, "Please insert a blank disk #3");

  archiver.DoRequestMiddleVolume(1, name, cancel); // closed box
  EXPECT_TRUE(cancel);
  EXPECT_EQ(prompts->questions.back().text, "Please insert disk #2");

  prompts->confirmAnswers = {TPromptResult::prOk};
  archiver.DoRequestFirstVolume(name, cancel);
  EXPECT_FALSE(cancel);
  EXPECT_EQ(prompts->questions.back().text, "Please insert the first disk");
  EXPECT_EQ(prompts->questions.back().buttons, TPromptButtons::pbOkCancel);
}

TEST_F(DispatcherTest, LastVolumeAsksUntilTheFileIsThere) {
  TempDir dir;
  archiver.SetSpanningMode(smSpanning);
  WideString name = dir.WideFile("data.zip");
  prompts->confirmAnswers = {TPromptResult::prOk, TPromptResult::prOk, TPromptResult::prCancel};
  bool cancel = false;
  archiver.DoRequestLastVolume(name, cancel);
  EXPECT_TRUE(cancel);
  ASSERT_EQ(prompts->questions.size(), 3u);
  EXPECT_EQ(prompts->questions[0].text, "Please insert the last disk");
  EXPECT_EQ(prompts->questions[1].text,
            "File '" + dir.File("data.zip") +
                "' not found on inserted disk. Please insert last disk with required file");

  dir.Write("data.zip", "x");
  prompts->questions.clear();
  prompts->confirmAnswers = {TPromptResult::prOk};
  archiver.DoRequestLastVolume(name, cancel);
  EXPECT_FALSE(cancel);
  EXPECT_EQ(prompts->questions.size(), 1u);
}

TEST_F(DispatcherTest, VolumeRequestsWithoutSpanningLookForTheFile) {
  TempDir dir;
  archiver.SetSpanningMode(smSplitting);
  dir.Write("data.z02", "x");
  dir.Write("data.zip", "x");
  WideString base = dir.WideFile("data.zip");
  struct Case {
    int volume; // -1 last, -2 first
    bool cancel;
    const char* file;
  } cases[] = {{1, false, "data.z02"},
               {2, true, "data.z03"},
               {-1, false, "data.zip"},
               {-2, true, "data.z01"}};
  for (const Case& c : cases) {
    WideString name = base;
    bool cancel = !c.cancel;
    if (c.volume == -1)
      archiver.DoRequestLastVolume(name, cancel);
    else if (c.volume == -2)
      archiver.DoRequestFirstVolume(name, cancel);
    else
      archiver.DoRequestMiddleVolume(c.volume, name, cancel);
    EXPECT_EQ(cancel, c.cancel) << c.file;
    EXPECT_EQ(name, dir.WideFile(c.file));
  }
  EXPECT_TRUE(prompts->questions.empty());
}

TEST_F(DispatcherTest, SpannedNamesFallBackToTheOtherNaming) {
  TempDir dir;
  archiver.SetSpanningMode(smSpanning);
  archiver.SpanningOptions().AdvancedNaming = true;
  dir.Write("data.zip", "x");
  prompts->confirmAnswers = {TPromptResult::prOk};
  WideString name = dir.WideFile("data.zip");
  bool cancel = true;
  archiver.DoRequestFirstVolume(name, cancel);
  EXPECT_EQ(name, dir.WideFile("data.zip")) << "data_001.zip is missing, data.zip is there";

  WideString assigned;
  archiver.OnRequestFirstVolume = [&](TVZBaseArchiver*, WideString& n, bool&) { assigned = n; };
  name = dir.WideFile("data.zip");
  archiver.DoRequestFirstVolume(name, cancel);
  EXPECT_EQ(assigned, dir.WideFile("data_001.zip")) << "a handler sees the name unchecked";
}

TEST_F(DispatcherTest, DiskFull) {
  TempDir dir;
  bool cancel = false;
  archiver.DoDiskFull(0, dir.WideFile("data.zip"), cancel);
  EXPECT_TRUE(cancel) << "without spanning nobody can change the disk";

  archiver.SetSpanningMode(smSpanning);
  archiver.SpanningOptions().VolumeSize = vs1_44MB;
  prompts->confirmAnswers = {TPromptResult::prOk};
  archiver.DoDiskFull(1, dir.WideFile("data.zip"), cancel);
  EXPECT_FALSE(cancel);
  const std::string& text = prompts->questions.at(0).text;
  EXPECT_EQ(text.rfind("Disk is full. Required free space: 1457664 bytes, but available only: ", 0),
            0u)
      << text;
  EXPECT_NE(text.find(" bytes. Clean the disk or find another blank disk"), std::string::npos);

  int seen = 0;
  archiver.OnDiskFull = [&](TVZBaseArchiver*, std::int32_t number, const WideString&, bool& c) {
    seen = number;
    EXPECT_FALSE(c);
  };
  archiver.DoDiskFull(2, u"x", cancel);
  EXPECT_EQ(seen, 3);
}

TEST_F(DispatcherTest, AfterOpenCallsItsHandler) {
  archiver.DoAfterOpen();
  int calls = 0;
  archiver.AfterOpen = [&](TVZBaseArchiver* sender) {
    EXPECT_EQ(sender, &archiver);
    ++calls;
  };
  archiver.DoAfterOpen();
  EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace vorlune
