// The desktop program: one instance per executable path, the main window in the tray. A
// start with "-a" runs one backup without any window and quits with its status; when the
// program already runs, that instance runs the backup. A second start without it shows the
// running instance's window. "--restore" restores a backup without any window, beside a
// running instance.
#include "app/backup_service.h"
#include "app/console_prompt_service.h"
#include "app/error_handler.h"
#include "app/instance_channel.h"
#include "app/main_window.h"
#include "app/program_icons.h"
#include "app/qt_prompt_service.h"
#include "app/restore_command.h"
#include "app/termination_signals.h"
#include "platform/paths.h"
#include "platform/processor_cores.h"

#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// How long a second start with "-a" tries to hand its backup over, and how long one try waits
// for the running instance's channel.
constexpr int HandOverTimeoutMs = 10000;
constexpr int HandOverTryMs = 1000;

// The command line after the program's name, as it was given.
QStringList Arguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// "-a": the backup service alone, with no window and no display; nobody is asked anything.
int RunUnattended(int argc, char** argv, vorlune::app::TStartup startup) {
  using namespace vorlune::app;
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName("Vorlune");
  vorlune::platform::InstallPromptService(std::make_shared<TConsolePromptService>());
  startup.arguments = QCoreApplication::arguments().mid(1);
  BackupService service(std::move(startup));
  try {
    service.Prepare();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vorlune: %s\n", error.what());
    return 1;
  }
  service.OpenChannel();
  WatchTerminationSignals(&application, [&service] { service.Stop(); });
  QObject::connect(&service, &BackupService::UnattendedFinished, &application,
                   [](int status) { QCoreApplication::exit(status); });
  QTimer::singleShot(0, &service, [&service] { service.RunUnattended(); });
  return QCoreApplication::exec();
}

// The window in the tray, bound to its backup service.
int RunDesktop(int argc, char** argv, vorlune::app::TStartup startup) {
  using namespace vorlune::app;
  TApplication application(argc, argv);
  QApplication::setApplicationName("Vorlune");
  QApplication::setApplicationVersion(VORLUNE_VERSION);
  // Lets the desktop match the windows to the installed entry and its icon.
  QGuiApplication::setDesktopFileName("io.github.vorlune.Vorlune");
  QApplication::setWindowIcon(ProgramIcon());
  QApplication::setQuitOnLastWindowClosed(false);
  vorlune::platform::InstallPromptService(std::make_shared<TQtPromptService>());
  startup.arguments = QApplication::arguments().mid(1);
  startup.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  // Watched from before the window exists; what arrives is handled once the loop runs.
  TfrmMainMenu* running = nullptr;
  WatchTerminationSignals(&application, [&running] {
    if (running)
      running->WMQueryEndSession();
  });
  TfrmMainMenu window(startup);
  running = &window;
  window.show();
  return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
  using namespace vorlune::app;
  // The backup job compresses on every core, as vzip does.
  vorlune::platform::ShareHeapsAmongCores();
  // A file-size limit makes writes stop short, which the engine reports as a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  // A restore from the command line runs beside any instance, without a window.
  if (IsRestoreCommand(Arguments(argc, argv))) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("Vorlune");
    return RunRestoreCommand(QCoreApplication::arguments().mid(1), stdout, stderr);
  }
  QString executablePath;
  QString channelName;
  try {
    executablePath = QString::fromStdString(vorlune::platform::ExecutablePath());
    channelName = ChannelName(MutexName(executablePath));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vorlune: %s\n", error.what());
    return 1;
  }
  const bool unattended = IsUnattended(Arguments(argc, argv));

  // A second start ends at once; with "-a" it hands its backup to the running instance and
  // ends with its status. An instance that is just ending lets go of its lock without
  // answering, so the lock is tried again between tries of the channel.
  std::unique_ptr<vorlune::platform::TNamedMutex> instanceMutex;
  std::optional<QCoreApplication> handOver;
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    try {
      instanceMutex = CreateInstanceMutex(MutexName(executablePath));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "vorlune: %s\n", error.what());
      return 1;
    }
    if (instanceMutex)
      break;
    if (!handOver)
      handOver.emplace(argc, argv);
    // A start from the menu brings the running instance's window back.
    if (!unattended) {
      RequestWindow(channelName, HandOverTryMs);
      return 0;
    }
    if (const std::optional<int> status = RequestBackup(channelName, HandOverTryMs))
      return *status;
    if (waited.elapsed() > HandOverTimeoutMs) {
      std::fprintf(stderr, "vorlune: another instance runs and does not take the backup\n");
      return 1;
    }
  }
  handOver.reset();

  TStartup startup;
  startup.executablePath = executablePath;
  startup.unattended = unattended;
  startup.channelName = channelName;
  return unattended ? RunUnattended(argc, argv, std::move(startup))
                    : RunDesktop(argc, argv, std::move(startup));
}
