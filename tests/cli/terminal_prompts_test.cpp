#include "cli/terminal_prompts.h"

#include <gtest/gtest.h>
#include <sstream>

namespace vorlune::cli {
namespace {

using platform::TPromptButtons;
using platform::TPromptResult;

TEST(TerminalPromptsTest, ShowsTextAndKeysAndAsksAgainUntilAKey) {
  std::istringstream in("maybe\nA\n");
  std::ostringstream out;
  TTerminalPromptService prompts(in, out);
  EXPECT_EQ(
      prompts.Confirm("Overwrite file \"a\" with \"b\"", TPromptButtons::pbYesNoNoToAllYesToAll),
      TPromptResult::prYesToAll);
  const std::string keys = "[y]es, [n]o, [N]o to all, [A]ll (yes to all): ";
  EXPECT_EQ(out.str(), "Overwrite file \"a\" with \"b\"\n" + keys + keys);
}

TEST(TerminalPromptsTest, EveryButtonSetHasItsKeys) {
  const struct {
    TPromptButtons buttons;
    const char* answer;
    TPromptResult result;
  } cases[] = {
      {TPromptButtons::pbYesNo, "n", TPromptResult::prNo},
      {TPromptButtons::pbOkCancel, "o", TPromptResult::prOk},
      {TPromptButtons::pbYesNoNoToAllYesToAll, "N", TPromptResult::prNoToAll},
      {TPromptButtons::pbAbortRetryIgnore, "r", TPromptResult::prRetry},
      {TPromptButtons::pbAbortIgnore, "i", TPromptResult::prIgnore},
      {TPromptButtons::pbOverwriteKeepKeepBoth, "B", TPromptResult::prKeepBothAll},
  };
  for (const auto& c : cases) {
    std::istringstream in(std::string(c.answer) + "\n");
    std::ostringstream out;
    EXPECT_EQ(TTerminalPromptService(in, out).Confirm("?", c.buttons), c.result) << c.answer;
  }
}

TEST(TerminalPromptsTest, EndOfInputClosesTheBoxAndCancelsThePassword) {
  std::istringstream in("");
  std::ostringstream out;
  TTerminalPromptService prompts(in, out);
  EXPECT_EQ(prompts.Confirm("?", TPromptButtons::pbAbortRetryIgnore), TPromptResult::prClosed);
  std::string password = "kept";
  EXPECT_FALSE(prompts.AskPassword("Password for \"a\"", "Enter password: ", password));
  EXPECT_EQ(password, "kept");
}

TEST(TerminalPromptsTest, ReadsThePassword) {
  std::istringstream in("secret\n");
  std::ostringstream out;
  std::string password;
  EXPECT_TRUE(TTerminalPromptService(in, out).AskPassword("Password for \"a\"",
                                                          "Enter password: ", password));
  EXPECT_EQ(password, "secret");
  EXPECT_EQ(out.str(), "Password for \"a\"\nEnter password: ");
}

// -y says yes; with nobody to ask, consent is declined; either way a failing file is skipped.
TEST(TerminalPromptsTest, UnattendedAnswersGoOnAfterFailures) {
  const struct {
    bool assumeYes;
    TPromptResult yesNo, okCancel, toAll;
  } cases[] = {
      {true, TPromptResult::prYes, TPromptResult::prOk, TPromptResult::prYesToAll},
      {false, TPromptResult::prNo, TPromptResult::prCancel, TPromptResult::prNoToAll},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    TUnattendedPromptService prompts(out, c.assumeYes);
    EXPECT_EQ(prompts.Confirm("?", TPromptButtons::pbYesNoNoToAllYesToAll), c.toAll);
    EXPECT_EQ(prompts.Confirm("?", TPromptButtons::pbYesNo), c.yesNo);
    EXPECT_EQ(prompts.Confirm("?", TPromptButtons::pbOkCancel), c.okCancel);
    EXPECT_EQ(prompts.Confirm("?", TPromptButtons::pbAbortRetryIgnore), TPromptResult::prIgnore);
    EXPECT_EQ(prompts.Confirm("?", TPromptButtons::pbAbortIgnore), TPromptResult::prIgnore);
    // Even -y replaces no file that stands where a restore goes.
    EXPECT_EQ(prompts.Confirm("?", TPromptButtons::pbOverwriteKeepKeepBoth),
              TPromptResult::prKeepAll);
    std::string password;
    EXPECT_FALSE(prompts.AskPassword("t", "p", password));
  }
}

} // namespace
} // namespace vorlune::cli
