#include "platform/prompt_service.h"

#include <mutex>

namespace vorlune::platform {

namespace {

std::mutex& ServiceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<TPromptService>& CurrentService() {
  static std::shared_ptr<TPromptService> service = std::make_shared<TSilentPromptService>();
  return service;
}

} // namespace

TPromptService& PromptService() {
  std::lock_guard lock(ServiceMutex());
  return *CurrentService();
}

std::shared_ptr<TPromptService> InstallPromptService(std::shared_ptr<TPromptService> service) {
  std::lock_guard lock(ServiceMutex());
  if (!service)
    service = std::make_shared<TSilentPromptService>();
  std::swap(service, CurrentService());
  return service;
}

bool AskPassword(const std::string& title, const std::string& prompt, std::string& password) {
  return AskPassword(PromptService(), title, prompt, password);
}

bool AskPassword(TPromptService& service, const std::string& title, const std::string& prompt,
                 std::string& password) {
  std::string answer = password;
  if (!service.AskPassword(title, prompt, answer))
    return false;
  if (answer.size() > MaxPasswordLength)
    answer.resize(MaxPasswordLength);
  password = answer;
  return true;
}

} // namespace vorlune::platform
