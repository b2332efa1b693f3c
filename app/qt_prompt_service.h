// The prompts of the engine and of the program as Qt message boxes and our password dialog,
// shown on the application's thread whichever thread asks.
#pragma once

#include "platform/prompt_service.h"

namespace vorlune::app {

class TQtPromptService : public platform::TPromptService {
public:
  platform::TPromptResult Confirm(const std::string& text,
                                  platform::TPromptButtons buttons) override;
  void Inform(const std::string& text) override;
  void ShowError(const std::string& text) override;
  bool AskPassword(const std::string& title, const std::string& prompt,
                   std::string& password) override;

private:
  platform::TPromptResult ConfirmHere(const std::string& text, platform::TPromptButtons buttons);
  bool AskPasswordHere(const std::string& title, const std::string& prompt, std::string& password);
};

} // namespace vorlune::app
