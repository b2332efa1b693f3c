// Installs a scripted prompt service for the life of a test.
#pragma once

#include "platform/scripted_prompt_service.h"

#include <memory>

namespace vorlune::testing {

class ScopedPrompts {
public:
  ScopedPrompts()
      : service_(std::make_shared<platform::TScriptedPromptService>()),
        previous_(platform::InstallPromptService(service_)) {}
  ~ScopedPrompts() { platform::InstallPromptService(previous_); }
  ScopedPrompts(const ScopedPrompts&) = delete;
  ScopedPrompts& operator=(const ScopedPrompts&) = delete;

  platform::TScriptedPromptService* operator->() { return service_.get(); }

private:
  std::shared_ptr<platform::TScriptedPromptService> service_;
  std::shared_ptr<platform::TPromptService> previous_;
};

} // namespace vorlune::testing
