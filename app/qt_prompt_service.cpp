#include "app/qt_prompt_service.h"

#include "app/password_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorlune::app {

namespace {

using platform::TPromptButtons;
using platform::TPromptResult;

using ButtonSet = std::vector<std::pair<QMessageBox::StandardButton, TPromptResult>>;

ButtonSet ButtonsOf(TPromptButtons buttons) {
  switch (buttons) {
  case TPromptButtons::pbYesNo:
    return {{QMessageBox::Yes, TPromptResult::prYes}, {QMessageBox::No, TPromptResult::prNo}};
  case TPromptButtons::pbOkCancel:
    return {{QMessageBox::Ok, TPromptResult::prOk}, {QMessageBox::Cancel, TPromptResult::prCancel}};
  case TPromptButtons::pbYesNoNoToAllYesToAll:
    return {{QMessageBox::Yes, TPromptResult::prYes},
            {QMessageBox::No, TPromptResult::prNo},
            {QMessageBox::NoToAll, TPromptResult::prNoToAll},
            {QMessageBox::YesToAll, TPromptResult::prYesToAll}};
  case TPromptButtons::pbAbortRetryIgnore:
    return {{QMessageBox::Abort, TPromptResult::prAbort},
            {QMessageBox::Retry, TPromptResult::prRetry},
            {QMessageBox::Ignore, TPromptResult::prIgnore}};
  case TPromptButtons::pbAbortIgnore:
    return {{QMessageBox::Abort, TPromptResult::prAbort},
            {QMessageBox::Ignore, TPromptResult::prIgnore}};
  case TPromptButtons::pbOverwriteKeepKeepBoth:
    break; // buttons of its own (ConfirmConflict)
  }
  return {};
}

// Overwrite, Keep and Keep both, with a check box that gives the same answer to every later
// file that stands in the way.
TPromptResult ConfirmConflict(const std::string& text) {
  struct Choice {
    const char* label;
    TPromptResult once, forAll;
    QAbstractButton* button = nullptr;
  };
  Choice choices[] = {{"&Overwrite", TPromptResult::prOverwrite, TPromptResult::prOverwriteAll},
                      {"&Keep", TPromptResult::prKeep, TPromptResult::prKeepAll},
                      {"Keep &both", TPromptResult::prKeepBoth, TPromptResult::prKeepBothAll}};
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                  QString::fromStdString(text));
  for (Choice& choice : choices)
    choice.button = box.addButton(choice.label, QMessageBox::AcceptRole);
  // The safe answer is the one a hasty Enter gives.
  box.setDefaultButton(qobject_cast<QPushButton*>(choices[1].button));
  auto* forAll = new QCheckBox("Do the same for the other files that stand in the way");
  box.setCheckBox(forAll);
  box.setEscapeButton(nullptr);
  box.exec();
  for (const Choice& choice : choices)
    if (box.clickedButton() == choice.button)
      return forAll->isChecked() ? choice.forAll : choice.once;
  return TPromptResult::prClosed;
}

void ShowBox(QMessageBox::Icon icon, const std::string& text) {
  QMessageBox box(icon, QApplication::applicationName(), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

// Boxes belong to the thread of the application object: a job on its worker thread waits
// there until the user has answered.
template <class F> auto OnUiThread(F&& ask) -> decltype(ask()) {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application || QThread::currentThread() == application->thread())
    return ask();
  if constexpr (std::is_void_v<decltype(ask())>) {
    QMetaObject::invokeMethod(application, ask, Qt::BlockingQueuedConnection);
  } else {
    decltype(ask()) answer{};
    QMetaObject::invokeMethod(
        application, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
    return answer;
  }
}

} // namespace

TPromptResult TQtPromptService::Confirm(const std::string& text, TPromptButtons buttons) {
  return OnUiThread([&] { return ConfirmHere(text, buttons); });
}

TPromptResult TQtPromptService::ConfirmHere(const std::string& text, TPromptButtons buttons) {
  if (buttons == TPromptButtons::pbOverwriteKeepKeepBoth)
    return ConfirmConflict(text);
  const ButtonSet set = ButtonsOf(buttons);
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                  QString::fromStdString(text));
  for (const auto& [button, result] : set)
    box.addButton(button);
  // Escape and the title-bar button close the box without a choice.
  box.setEscapeButton(nullptr);
  const int pressed = box.exec();
  for (const auto& [button, result] : set)
    if (pressed == button)
      return result;
  return TPromptResult::prClosed;
}

void TQtPromptService::Inform(const std::string& text) {
  OnUiThread([&] { ShowBox(QMessageBox::NoIcon, text); });
}

void TQtPromptService::ShowError(const std::string& text) {
  OnUiThread([&] { ShowBox(QMessageBox::Critical, text); });
}

bool TQtPromptService::AskPassword(const std::string& title, const std::string& prompt,
                                   std::string& password) {
  return OnUiThread([&] { return AskPasswordHere(title, prompt, password); });
}

bool TQtPromptService::AskPasswordHere(const std::string& title, const std::string& prompt,
                                       std::string& password) {
  TPasswordDialog dialog(QString::fromStdString(title), QString::fromStdString(prompt));
  if (dialog.exec() != QDialog::Accepted)
    return false;
  password = dialog.Password().toStdString();
  return true;
}

} // namespace vorlune::app
