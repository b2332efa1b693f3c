#include "platform/prompt_service.h"
#include "tests/support/scoped_prompts.h"

#include <gtest/gtest.h>

namespace vorlune::platform {
namespace {

TEST(PromptServiceTest, SilentServiceAnswersAsClosed) {
  auto previous = InstallPromptService(nullptr);
  EXPECT_EQ(PromptService().Confirm("?", TPromptButtons::pbYesNo), TPromptResult::prClosed);
  std::string password = "kept";
  EXPECT_FALSE(AskPassword("t", "p", password));
  EXPECT_EQ(password, "kept");
  InstallPromptService(previous);
}

TEST(PromptServiceTest, InstalledServiceAnswersAndIsRestored) {
  TPromptService* before = &PromptService();
  {
    testing::ScopedPrompts prompts;
    prompts->confirmAnswers = {TPromptResult::prYesToAll};
    EXPECT_EQ(PromptService().Confirm("q", TPromptButtons::pbYesNoNoToAllYesToAll),
              TPromptResult::prYesToAll);
    EXPECT_EQ(PromptService().Confirm("q", TPromptButtons::pbYesNo), TPromptResult::prClosed);
    PromptService().Inform("done");
    ASSERT_EQ(prompts->questions.size(), 3u);
    EXPECT_TRUE(prompts->questions[2].isInformation);
  }
  EXPECT_EQ(&PromptService(), before);
}

TEST(PromptServiceTest, PasswordsAreCutTo255Characters) {
  testing::ScopedPrompts prompts;
  prompts->passwordAnswers = {{true, std::string(256, 'x')}, {true, ""}};
  std::string password;
  EXPECT_TRUE(AskPassword("t", "p", password));
  EXPECT_EQ(password, std::string(255, 'x'));
  EXPECT_TRUE(AskPassword("t", "p", password));
  EXPECT_EQ(password, "");
}

} // namespace
} // namespace vorlune::platform
