#include "cli/terminal_prompts.h"

#include "cli/hidden_input.h"
#include "cli/interrupt.h"

#include <istream>
#include <ostream>
#include <vector>

namespace vorlune::cli {

using platform::TPromptButtons;
using platform::TPromptResult;

namespace {

struct TChoice {
  std::string key;
  std::string label; // shown after the key
  TPromptResult result;
};

std::vector<TChoice> ChoicesOf(TPromptButtons buttons) {
  switch (buttons) {
  case TPromptButtons::pbYesNo:
    return {{"y", "es", TPromptResult::prYes}, {"n", "o", TPromptResult::prNo}};
  case TPromptButtons::pbOkCancel:
    return {{"o", "k", TPromptResult::prOk}, {"c", "ancel", TPromptResult::prCancel}};
  case TPromptButtons::pbYesNoNoToAllYesToAll:
    return {{"y", "es", TPromptResult::prYes},
            {"n", "o", TPromptResult::prNo},
            {"N", "o to all", TPromptResult::prNoToAll},
            {"A", "ll (yes to all)", TPromptResult::prYesToAll}};
  case TPromptButtons::pbAbortRetryIgnore:
    return {{"a", "bort", TPromptResult::prAbort},
            {"r", "etry", TPromptResult::prRetry},
            {"i", "gnore", TPromptResult::prIgnore}};
  case TPromptButtons::pbAbortIgnore:
    return {{"a", "bort", TPromptResult::prAbort}, {"i", "gnore", TPromptResult::prIgnore}};
  case TPromptButtons::pbOverwriteKeepKeepBoth:
    return {{"o", "verwrite", TPromptResult::prOverwrite},
            {"k", "eep", TPromptResult::prKeep},
            {"b", "oth kept", TPromptResult::prKeepBoth},
            {"O", "verwrite all", TPromptResult::prOverwriteAll},
            {"K", "eep all", TPromptResult::prKeepAll},
            {"B", "oth kept for all", TPromptResult::prKeepBothAll}};
  }
  return {};
}

std::string ChoiceLine(const std::vector<TChoice>& choices) {
  std::string line;
  for (const TChoice& choice : choices)
    line += (line.empty() ? "" : ", ") + ("[" + choice.key + "]" + choice.label);
  return line + ": ";
}

} // namespace

TTerminalPromptService::TTerminalPromptService(std::istream& in, std::ostream& out, int echoFd)
    : in_(in), out_(out), echoFd_(echoFd) {}

bool TTerminalPromptService::ReadLine(std::string& line) {
  // Ctrl-C while a prompt waits closes the box; the operation then stops at its next event.
  return std::getline(in_, line) && !InterruptRequested();
}

TPromptResult TTerminalPromptService::Confirm(const std::string& text, TPromptButtons buttons) {
  const std::vector<TChoice> choices = ChoicesOf(buttons);
  out_ << text << "\n";
  for (;;) {
    out_ << ChoiceLine(choices) << std::flush;
    std::string answer;
    if (!ReadLine(answer)) {
      out_ << "\n";
      return TPromptResult::prClosed;
    }
    for (const TChoice& choice : choices)
      if (answer == choice.key)
        return choice.result;
  }
}

void TTerminalPromptService::Inform(const std::string& text) {
  out_ << text << "\n" << std::flush;
}

bool TTerminalPromptService::AskPassword(const std::string& title, const std::string& prompt,
                                         std::string& password) {
  out_ << title << "\n";
  std::string answer;
  if (!ReadHiddenLine(in_, out_, echoFd_, prompt, answer))
    return false;
  password = answer;
  return true;
}

TPromptResult TUnattendedPromptService::Confirm(const std::string&, TPromptButtons buttons) {
  switch (buttons) {
  case TPromptButtons::pbYesNo:
    return assumeYes_ ? TPromptResult::prYes : TPromptResult::prNo;
  case TPromptButtons::pbOkCancel:
    return assumeYes_ ? TPromptResult::prOk : TPromptResult::prCancel;
  case TPromptButtons::pbYesNoNoToAllYesToAll:
    return assumeYes_ ? TPromptResult::prYesToAll : TPromptResult::prNoToAll;
  case TPromptButtons::pbAbortRetryIgnore:
  case TPromptButtons::pbAbortIgnore:
    return TPromptResult::prIgnore;
  case TPromptButtons::pbOverwriteKeepKeepBoth:
    // What stands on disk is never replaced without somebody's answer.
    return TPromptResult::prKeepAll;
  }
  return TPromptResult::prClosed;
}

void TUnattendedPromptService::Inform(const std::string& text) {
  out_ << text << "\n" << std::flush;
}

} // namespace vorlune::cli
