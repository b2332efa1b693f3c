// The dialogs the engine may ask a person through: confirmation boxes, the information box
// and the password dialog. The desktop program installs real dialogs, the command line a
// terminal prompt; without either, every box answers as closed.
#pragma once

#include "platform/wide_string.h"

#include <memory>
#include <string>

namespace vorlune::platform {

enum class TPromptButtons {
  pbYesNo,
  pbOkCancel,
  pbYesNoNoToAllYesToAll,
  pbAbortRetryIgnore,
  pbAbortIgnore,
  // A file to restore where one already stands: replace it, keep it, or keep both; each also
  // for every later such file.
  pbOverwriteKeepKeepBoth,
};

enum class TPromptResult {
  prClosed, // the box was closed without choosing a button
  prYes,
  prNo,
  prOk,
  prCancel,
  prAbort,
  prRetry,
  prIgnore,
  prNoToAll,
  prYesToAll,
  prOverwrite,
  prKeep,
  prKeepBoth,
  prOverwriteAll,
  prKeepAll,
  prKeepBothAll,
};

// Longest password the dialog takes.
constexpr std::size_t MaxPasswordLength = 255;

class TPromptService {
public:
  virtual ~TPromptService() = default;

  // Shows `text` with the buttons and returns the one pressed, prClosed otherwise.
  virtual TPromptResult Confirm(const std::string& text, TPromptButtons buttons) = 0;
  // Shows `text` with an OK button.
  virtual void Inform(const std::string& text) = 0;
  // Shows the message of an error with an OK button.
  virtual void ShowError(const std::string& text) { Inform(text); }
  // The modal password dialog: `title`, `prompt` and a masked edit that starts empty.
  // Returns true on OK with the text in `password`; false leaves `password` unchanged.
  virtual bool AskPassword(const std::string& title, const std::string& prompt,
                           std::string& password) = 0;
};

// Answers every box as closed and every password dialog as cancelled: a library must never
// block a process that has nobody to ask.
class TSilentPromptService : public TPromptService {
public:
  TPromptResult Confirm(const std::string&, TPromptButtons) override {
    return TPromptResult::prClosed;
  }
  void Inform(const std::string&) override {}
  bool AskPassword(const std::string&, const std::string&, std::string&) override { return false; }
};

// The service in force for the process; the silent one until another is installed.
TPromptService& PromptService();
// Installs `service` (nullptr restores the silent one) and returns the one it replaces.
std::shared_ptr<TPromptService> InstallPromptService(std::shared_ptr<TPromptService> service);

// Runs the password dialog of the service in force and cuts the answer to MaxPasswordLength.
bool AskPassword(const std::string& title, const std::string& prompt, std::string& password);
// The same through `service`.
bool AskPassword(TPromptService& service, const std::string& title, const std::string& prompt,
                 std::string& password);

} // namespace vorlune::platform
