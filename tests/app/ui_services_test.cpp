#include "app/error_handler.h"
#include "app/password_dialog.h"
#include "app/qt_prompt_service.h"
#include "tests/support/scoped_prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace vorlune::app {
namespace {

using platform::TPromptButtons;
using platform::TPromptResult;

// Runs `answer` on the modal window that the next call opens.
template <typename Window> void AnswerNextModal(std::function<void(Window*)> answer) {
  QTimer::singleShot(0, [answer] {
    auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
    ASSERT_NE(window, nullptr);
    answer(window);
  });
}

TEST(QtPromptService, BoxesOfferTheirButtonsAndReportThePressedOne) {
  struct Case {
    TPromptButtons buttons;
    QMessageBox::StandardButtons offered;
    QMessageBox::StandardButton pressed;
    TPromptResult result;
  };
  const Case cases[] = {
      {TPromptButtons::pbYesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
       TPromptResult::prNo},
      {TPromptButtons::pbOkCancel, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
       TPromptResult::prOk},
      {TPromptButtons::pbYesNoNoToAllYesToAll,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::YesToAll,
       QMessageBox::YesToAll, TPromptResult::prYesToAll},
      {TPromptButtons::pbAbortRetryIgnore,
       QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Retry,
       TPromptResult::prRetry},
      {TPromptButtons::pbAbortIgnore, QMessageBox::Abort | QMessageBox::Ignore, QMessageBox::Ignore,
       TPromptResult::prIgnore},
  };
  TQtPromptService service;
  for (const Case& c : cases) {
    QString text;
    AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
      EXPECT_EQ(box->standardButtons(), c.offered);
      text = box->text();
      box->button(c.pressed)->click();
    });
    EXPECT_EQ(service.Confirm("Overwrite?", c.buttons), c.result);
    EXPECT_EQ(text, "Overwrite?");
  }
  AnswerNextModal<QMessageBox>([](QMessageBox* box) { box->done(-1); });
  EXPECT_EQ(service.Confirm("Closed?", TPromptButtons::pbYesNo), TPromptResult::prClosed);
}

// A file in the way of a restore: three answers, each once or for every later file; a box
// closed without a choice is no answer at all.
TEST(QtPromptService, AFileInTheWayOffersOverwriteKeepAndKeepBothOnceOrForAll) {
  const struct {
    const char* pressed; // the button's label, without its accelerator
    bool forAll;
    TPromptResult result;
  } cases[] = {
      {"Overwrite", false, TPromptResult::prOverwrite},
      {"Keep", true, TPromptResult::prKeepAll},
      {"Keep both", true, TPromptResult::prKeepBothAll},
      {nullptr, true, TPromptResult::prClosed},
  };
  TQtPromptService service;
  for (const auto& c : cases) {
    QStringList labels;
    QString safe;
    AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
      for (QAbstractButton* button : box->buttons())
        labels << button->text().remove('&');
      safe = box->defaultButton()->text().remove('&');
      box->checkBox()->setChecked(c.forAll);
      if (!c.pressed) {
        box->done(-1);
        return;
      }
      for (QAbstractButton* button : box->buttons())
        if (button->text().remove('&') == c.pressed)
          button->click();
    });
    EXPECT_EQ(service.Confirm("a.txt is newer", TPromptButtons::pbOverwriteKeepKeepBoth), c.result)
        << (c.pressed ? c.pressed : "closed");
    labels.sort();
    EXPECT_EQ(labels, QStringList({"Keep", "Keep both", "Overwrite"}));
    EXPECT_EQ(safe, "Keep");
  }
}

// A job asks from its worker thread; the box opens on the application's thread and the job
// waits for the answer.
TEST(QtPromptService, AQuestionFromAWorkerThreadIsAskedOnTheApplicationsThread) {
  TQtPromptService service;
  QThread* boxThread = nullptr;
  // The box opens when the worker's question arrives, at a moment of its choosing.
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      answerer.stop();
      boxThread = box->thread();
      box->button(QMessageBox::Retry)->click();
    }
  });
  answerer.start(5);
  TPromptResult answer = TPromptResult::prClosed;
  QThread* worker = QThread::create(
      [&] { answer = service.Confirm("Cannot read a.txt", TPromptButtons::pbAbortRetryIgnore); });
  bool ended = false;
  // The end reaches this thread as an event, which ends the wait.
  QObject::connect(worker, &QThread::finished, qApp, [&] { ended = true; });
  worker->start();
  while (!ended)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  worker->wait();
  delete worker;
  EXPECT_EQ(answer, TPromptResult::prRetry);
  EXPECT_EQ(boxThread, QCoreApplication::instance()->thread());
}

TEST(QtPromptService, ThePasswordDialogIsLaidOutInDialogUnits) {
  TPasswordDialog dialog("Password for \"a.txt\"", "Enter password: ");
  const QPointF unit = TPasswordDialog::DialogUnit(dialog.font());
  EXPECT_NEAR(dialog.width(), 180 * unit.x(), 1);
  EXPECT_NEAR(dialog.height(), 63 * unit.y(), 1);
  auto* edit = dialog.findChild<QLineEdit*>("Password");
  ASSERT_NE(edit, nullptr);
  EXPECT_NEAR(edit->x(), 8 * unit.x(), 1);
  EXPECT_NEAR(edit->y(), 19 * unit.y(), 1);
  EXPECT_NEAR(edit->width(), 164 * unit.x(), 1);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(edit->maxLength(), 255);
  EXPECT_EQ(dialog.windowTitle(), "Password for \"a.txt\"");
}

TEST(QtPromptService, AskPasswordReturnsTheTextOnOkOnly) {
  TQtPromptService service;
  std::string password = "before";
  AnswerNextModal<QDialog>([](QDialog* dialog) {
    dialog->findChild<QLineEdit*>("Password")->setText("s3cret");
    dialog->accept();
  });
  EXPECT_TRUE(service.AskPassword("t", "Enter password: ", password));
  EXPECT_EQ(password, "s3cret");
  AnswerNextModal<QDialog>([](QDialog* dialog) {
    dialog->findChild<QLineEdit*>("Password")->setText("other");
    dialog->reject();
  });
  EXPECT_FALSE(service.AskPassword("t", "Enter password: ", password));
  EXPECT_EQ(password, "s3cret");
}

TEST(ErrorHandler, AnExceptionLeavingAHandlerIsShownAndTheProgramGoesOn) {
  testing::ScopedPrompts prompts;
  bool after = false;
  Guarded([] { throw std::runtime_error("Cannot create /x"); });
  after = true;
  ASSERT_EQ(prompts->questions.size(), 1u);
  EXPECT_EQ(prompts->questions[0].text, "Cannot create /x");
  EXPECT_TRUE(after);
}

} // namespace
} // namespace vorlune::app
