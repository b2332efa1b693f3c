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
#include <cstdio>
#include <cstdlib>

namespace {

// How long a second start waits for the running instance's channel to answer.
constexpr int HandOverTimeoutMs = 10000;

bool IsUnattended(int argc, char** argv) {
  return argc > 1 && QString::fromLocal8Bit(argv[1]).toLower() == "-a";
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value)
      return true;
  }
  return false;
}

// A second start: "-a" hands its backup to the running instance, anything else just ends.
int HandOver(int argc, char** argv, const QString& channelName) {
  if (!IsUnattended(argc, argv))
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

  const bool unattended = IsUnattended(argc, argv);
  // Run from cron or a timer, there is no display; nobody would see the window anyway.
  if (unattended && !HasDisplay())
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
  startup.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  startup.channelName = channelName;
  TfrmMainMenu window(startup);
  WatchTerminationSignals(&window, [&window] { window.WMQueryEndSession(); });
  window.show();
  return QApplication::exec();
}
