// The desktop program: one instance per executable path, the main window in the tray. A
// start with "-a" runs one backup and quits with its status; when the program already runs,
// that instance runs the backup.
#include "app/console_prompt_service.h"
#include "app/error_handler.h"
#include "app/instance_channel.h"
#include "app/main_window.h"
#include "app/program_icons.h"
#include "app/qt_prompt_service.h"
#include "app/termination_signals.h"
#include "platform/paths.h"

#include <QElapsedTimer>
#include <QSystemTrayIcon>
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

} // namespace

int main(int argc, char** argv) {
  using namespace vorlune::app;
  // A file-size limit makes writes stop short, which the engine reports as a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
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
    if (!unattended)
      return 0;
    if (!handOver)
      handOver.emplace(argc, argv);
    if (const std::optional<int> status = RequestBackup(channelName, HandOverTryMs))
      return *status;
    if (waited.elapsed() > HandOverTimeoutMs) {
      std::fprintf(stderr, "vorlune: another instance runs and does not take the backup\n");
      return 1;
    }
  }
  handOver.reset();

  // Nobody watches an unattended run, and from cron or a timer there may be no display, or
  // one that has gone: it draws offscreen unless told otherwise.
  if (unattended)
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication application(argc, argv);
  QApplication::setApplicationName("Vorlune");
  // Lets the desktop match the windows to the installed entry and its icon.
  QGuiApplication::setDesktopFileName("io.github.vorlune.Vorlune");
  QApplication::setWindowIcon(ProgramIcon());
  QApplication::setQuitOnLastWindowClosed(false);
  if (unattended)
    vorlune::platform::InstallPromptService(std::make_shared<TConsolePromptService>());
  else
    vorlune::platform::InstallPromptService(std::make_shared<TQtPromptService>());

  TStartup startup;
  startup.executablePath = executablePath;
  startup.arguments = QApplication::arguments().mid(1);
  startup.unattended = unattended;
  startup.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  startup.channelName = channelName;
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
