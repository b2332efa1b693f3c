// Runs one backup as a user does, with nobody there: the main window of the program at
// PROGRAM (its settings file beside it) starts the backup of its plan with the button, the
// progress window shows the run, and the program ends with 0 when the run is OK and logged.
// bench/run times it beside the unattended run.
#include "app/main_window.h"
#include "platform/prompt_service.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_backup PROGRAM\n");
    return 2;
  }
  QApplication application(argc, argv);
  // A question would wait for a person: every one is answered as a closed box.
  vorlune::platform::InstallPromptService(
      std::make_shared<vorlune::platform::TSilentPromptService>());
  vorlune::app::TStartup startup;
  startup.executablePath = QString::fromLocal8Bit(argv[1]);
  startup.trayAvailable = false;
  startup.endProgram = [](int) {};
  vorlune::app::TfrmMainMenu window(startup);
  window.show();
  int status = 1;
  QObject::connect(
      &window.Service(), &vorlune::app::BackupService::BackupFinished, &window,
      [&status](const vorlune::jobs::TBackupOutcome& outcome) {
        status = outcome.Status == vorlune::jobs::TRunStatus::rsOk && outcome.Logged ? 0 : 1;
        if (status != 0)
          std::fprintf(stderr, "window_backup: %s\n", outcome.Error.toLocal8Bit().constData());
        QTimer::singleShot(0, [] { QApplication::exit(0); });
      });
  // The first tick enables the buttons, as a second after the start does.
  QTimer::singleShot(0, &window, [&window] {
    window.Timer1Timer();
    window.TeButtonBackup->click();
    if (!window.JobRunning()) {
      std::fprintf(stderr, "window_backup: the button started no backup\n");
      QApplication::exit(1);
    }
  });
  return QApplication::exec() == 0 ? status : 1;
}
