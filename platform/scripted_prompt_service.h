// A prompt service for tests: answers from a script and records every question.
#pragma once

#include "platform/prompt_service.h"

#include <deque>
#include <string>
#include <vector>

namespace vorlune::platform {

class TScriptedPromptService : public TPromptService {
public:
  struct Question {
    std::string text;
    TPromptButtons buttons; // pbOkCancel for a password dialog's prompt
    bool isPassword = false;
    bool isInformation = false;
  };
  struct PasswordAnswer {
    bool ok;
    std::string text;
  };

  // Answers given in order; when the script runs dry a box answers prClosed and a password
  // dialog is cancelled.
  std::deque<TPromptResult> confirmAnswers;
  std::deque<PasswordAnswer> passwordAnswers;
  std::vector<Question> questions;

  TPromptResult Confirm(const std::string& text, TPromptButtons buttons) override {
    questions.push_back({text, buttons});
    if (confirmAnswers.empty())
      return TPromptResult::prClosed;
    TPromptResult answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
  }

  void Inform(const std::string& text) override {
    questions.push_back({text, TPromptButtons::pbOkCancel, false, true});
  }

  bool AskPassword(const std::string& title, const std::string& prompt,
                   std::string& password) override {
    questions.push_back({title + "\n" + prompt, TPromptButtons::pbOkCancel, true});
    if (passwordAnswers.empty())
      return false;
    PasswordAnswer answer = passwordAnswers.front();
    passwordAnswers.pop_front();
    if (answer.ok)
      password = answer.text;
    return answer.ok;
  }
};

} // namespace vorlune::platform
