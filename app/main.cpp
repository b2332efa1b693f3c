// The desktop program: one instance per executable path, the main window in the tray. A
// start with "-a" runs one backup and quits with its status; when the program already runs,
// that instance runs the backup.
#include "app/console_prompt_service.h"
#include "app/error_handler.h"
#include "app/instance_channel.h"
#include "app/main_window.h"
#include "app/qt_prompt_service.h"
#include "app/termination_signals.h"
#include "platform/paths.h"

#include <QSystemTrayIcon>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// How long a second start waits for the running instance's channel to answer.
constexpr int HandOverTimeoutMs = 10000;

// The command line after the program's name, as it was given.
QStringList Arguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// A second start: "-a" hands its backup to the running instance, anything else just ends.
int HandOver(int argc, char** argv, const QString& channelName) {
  if (!vorlune::app::IsUnattended(Arguments(argc, argv)))
    return 0;
  QCoreApplication application(argc, argv);
  const std::optional<int> status = vorlune::app::RequestBackup(channelName, HandOverTimeoutMs);
  if (!status) {
    std::fprintf(stderr, "vorlune: another instance runs and does not take the backup\n");
    return 1;
  }
  return *status;
}

} // namespace

int main(int argc, char** argv) {
  using namespace vorlune::app;
  // A file-size limit makes writes stop short, which the engine reports as a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  QString executablePath;
  std::unique_ptr<vorlune::platform::TNamedMutex> instanceMutex;
  try {
    executablePath = QString::fromStdString(vorlune::platform::ExecutablePath());
    instanceMutex = CreateInstanceMutex(MutexName(executablePath));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vorlune: %s\n", error.what());
    return 1;
  }
  const QString channelName = ChannelName(MutexName(executablePath));
  if (!instanceMutex)
    return HandOver(argc, argv, channelName);

  const bool unattended = IsUnattended(Arguments(argc, argv));
  // Nobody watches an unattended run, and from cron or a timer there may be no display, or
  // one that has gone: it draws offscreen unless told otherwise.
  if (unattended)
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication application(argc, argv);
  QApplication::setApplicationName("Vorlune");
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
