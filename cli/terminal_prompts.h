// The command line's answers to the engine's prompts: asked on the terminal with the texts
// and choices of the dialogs, or all answered with yes under -y. Without either, the
// platform's silent service answers every box as closed.
#pragma once

#include "platform/prompt_service.h"

#include <iosfwd>
#include <string>

namespace vorlune::cli {

// Asks on `out` and reads one line per answer from `in`. A box shows its text and its
// buttons as keys ("[y]es, [n]o, [N]o to all, [A]ll"); an answer that is no key asks again;
// the end of the input answers prClosed. The password prompt turns the echo of `echoFd` off
// while reading when that is a terminal (-1: leave echo alone).
class TTerminalPromptService : public platform::TPromptService {
public:
  TTerminalPromptService(std::istream& in, std::ostream& out, int echoFd = -1);

  platform::TPromptResult Confirm(const std::string& text,
                                  platform::TPromptButtons buttons) override;
  void Inform(const std::string& text) override;
  bool AskPassword(const std::string& title, const std::string& prompt,
                   std::string& password) override;

private:
  bool ReadLine(std::string& line);

  std::istream& in_;
  std::ostream& out_;
  int echoFd_;
};

// Answers every box without asking anyone. With -y: Yes (to all), OK, and Ignore after a
// failure (go on with the next file). With nobody to ask (no terminal, no -y): No (to all)
// and Cancel, declining what needs a person's consent such as an overwrite, but Ignore after
// a failure too, so that the good files still come out and the failing one is listed. The
// password dialog is cancelled. Information goes to `out`.
class TUnattendedPromptService : public platform::TPromptService {
public:
  TUnattendedPromptService(std::ostream& out, bool assumeYes) : out_(out), assumeYes_(assumeYes) {}

  platform::TPromptResult Confirm(const std::string& text,
                                  platform::TPromptButtons buttons) override;
  void Inform(const std::string& text) override;
  bool AskPassword(const std::string&, const std::string&, std::string&) override { return false; }

private:
  std::ostream& out_;
  bool assumeYes_;
};

} // namespace vorlune::cli
