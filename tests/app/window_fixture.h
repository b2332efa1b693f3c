// A main window started from a program path in a temporary directory, with its clock, its
// prompts and its file dialogs in the test's hands.
#pragma once

#include "app/dialogs.h"
#include "app/main_window.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <utility>

namespace vorlune::testing {

// File dialogs that answer from a script and remember what they were asked.
class ScriptedDialogs : public app::TDialogs {
public:
  // Chosen paths in order; an empty one, or none left, cancels the dialog.
  QStringList answers;
  QStringList filters;

  std::optional<QString> OpenFile(QWidget*, const QString& title, const QString& filter,
                                  const QString&) override {
    filters << title + ": " + filter;
    return Next();
  }
  std::optional<QString> BrowseFolder(QWidget*, const QString& prompt, const QString&) override {
    filters << prompt;
    return Next();
  }

private:
  std::optional<QString> Next() {
    const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
    return answer.isEmpty() ? std::nullopt : std::optional(answer);
  }
};

class WindowTest : public ::testing::Test {
protected:
  WindowTest() : dialogs_(std::make_shared<ScriptedDialogs>()) {
    previousDialogs_ = app::InstallDialogs(dialogs_);
  }
  ~WindowTest() override { app::InstallDialogs(previousDialogs_); }

  // The program's path; its settings file is "vorlune.ini" beside it.
  QString ExecutablePath() const { return QString::fromStdString(dir_.File("vorlune")); }
  std::string IniPath() const { return dir_.File("vorlune.ini"); }
  void WriteSettings(const std::string& text) const { dir_.Write("vorlune.ini", text); }

  // Starts the window; `arguments` follow the program's name.
  app::TfrmMainMenu& Start(QStringList arguments = {}, bool trayAvailable = true) {
    app::TStartup startup;
    startup.executablePath = ExecutablePath();
    startup.unattended = app::IsUnattended(arguments);
    startup.arguments = std::move(arguments);
    startup.now = [this] { return now_; };
    startup.trayAvailable = trayAvailable;
    // Ending the loop would end every modal loop after it in the same process.
    startup.endProgram = [this](int status) { exitStatus_ = status; };
    window_ = std::make_unique<app::TfrmMainMenu>(startup);
    window_->show();
    return *window_;
  }

  void SetNow(const QString& text) { now_ = QDateTime::fromString(text, Qt::ISODate); }

  // Lets the events through until no job of the window's service runs and its reports are
  // out.
  static void Settle(app::TfrmMainMenu& w) {
    QCoreApplication::processEvents();
    while (w.JobRunning())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
  }
  // One tick of the window's timer, and the job it started.
  static void Tick(app::TfrmMainMenu& w) {
    w.Timer1Timer();
    w.Service().Tick();
    Settle(w);
  }
  // Runs `action` on the test's thread at the running job's first search event, while the
  // job waits for it: a user acting during the run.
  static void DuringTheRun(app::TfrmMainMenu& w, std::function<void()> action) {
    auto pending = std::make_shared<std::function<void()>>(std::move(action));
    QObject::connect(
        &w.Service(), &app::BackupService::Searching, &w.Service(),
        [pending](int) {
          if (!*pending)
            return;
          const std::function<void()> act = std::exchange(*pending, nullptr);
          QMetaObject::invokeMethod(qApp, act, Qt::BlockingQueuedConnection);
        },
        Qt::DirectConnection);
  }

  TempDir dir_;
  ScopedPrompts prompts_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  std::shared_ptr<app::TDialogs> previousDialogs_;
  QDateTime now_ = QDateTime(QDate(2011, 3, 7), QTime(9, 15, 0));
  std::unique_ptr<app::TfrmMainMenu> window_;
  // The status the program ended with; nothing while it runs.
  std::optional<int> exitStatus_;
};

} // namespace vorlune::testing
