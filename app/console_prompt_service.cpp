#include "app/console_prompt_service.h"

#include <cstdio>

namespace vorlune::app {

void TConsolePromptService::Inform(const std::string& text) {
  std::fprintf(stderr, "vorlune: %s\n", text.c_str());
}

void TConsolePromptService::ShowError(const std::string& text) {
  std::fprintf(stderr, "vorlune: %s\n", text.c_str());
}

} // namespace vorlune::app
