#include "app/error_handler.h"

#include "platform/prompt_service.h"

namespace vorlune::app {

void ShowException(const std::exception& error) {
  platform::PromptService().ShowError(error.what());
}

void Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(error);
    return false;
  }
}

} // namespace vorlune::app
