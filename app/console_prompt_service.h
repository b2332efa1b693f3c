// The prompts of an unattended run: nobody is asked, every box answers as closed, and what
// would have been shown goes to standard error.
#pragma once

#include "platform/prompt_service.h"

namespace vorlune::app {

class TConsolePromptService : public platform::TSilentPromptService {
public:
  void Inform(const std::string& text) override;
  void ShowError(const std::string& text) override;
};

} // namespace vorlune::app
