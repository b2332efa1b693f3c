#include "cli/terminal_prompts.h"

#include "cli/interrupt.h"

#include <istream>
#include <ostream>
#include <termios.h>
#include <unistd.h>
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
  }
  return {};
}

std::string ChoiceLine(const std::vector<TChoice>& choices) {
  std::string line;
  for (const TChoice& choice : choices)
    line += (line.empty() ? "" : ", ") + ("[" + choice.key + "]" + choice.label);
  return line + ": ";
}

// Turns the echo of a terminal off for its lifetime.
class TEchoOff {
public:
  explicit TEchoOff(int fd) : fd_(fd) {
    if (fd_ < 0 || !isatty(fd_) || tcgetattr(fd_, &saved_) != 0) {
      fd_ = -1;
      return;
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd_, TCSAFLUSH, &quiet);
  }
  ~TEchoOff() {
    if (fd_ >= 0)
      tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;
  bool Active() const { return fd_ >= 0; }

private:
  int fd_;
  termios saved_{};
};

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
  out_ << title << "\n" << prompt << std::flush;
  std::string answer;
  bool answered;
  {
    TEchoOff echoOff(echoFd_);
    answered = ReadLine(answer);
    if (echoOff.Active())
      out_ << "\n";
  }
  if (!answered)
    return false;
  password = answer;
  return true;
}

TPromptResult TAssumeYesPromptService::Confirm(const std::string&, TPromptButtons buttons) {
  switch (buttons) {
  case TPromptButtons::pbYesNo:
    return TPromptResult::prYes;
  case TPromptButtons::pbOkCancel:
    return TPromptResult::prOk;
  case TPromptButtons::pbYesNoNoToAllYesToAll:
    return TPromptResult::prYesToAll;
  case TPromptButtons::pbAbortRetryIgnore:
  case TPromptButtons::pbAbortIgnore:
    return TPromptResult::prIgnore;
  }
  return TPromptResult::prClosed;
}

void TAssumeYesPromptService::Inform(const std::string& text) {
  out_ << text << "\n" << std::flush;
}

} // namespace vorlune::cli
