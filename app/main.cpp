// The desktop program: one instance per executable path, the main window in the tray.
#include "app/error_handler.h"
#include "app/main_window.h"
#include "app/qt_prompt_service.h"
#include "platform/paths.h"

#include <QSystemTrayIcon>
#include <cstdio>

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

  TApplication application(argc, argv);
  QApplication::setApplicationName("Vorlune");
  QApplication::setQuitOnLastWindowClosed(false);
  vorlune::platform::InstallPromptService(std::make_shared<TQtPromptService>());

  TStartup startup;
  startup.executablePath = executablePath;
  startup.arguments = QApplication::arguments().mid(1);
  startup.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  TfrmMainMenu window(startup);
  window.show();
  return QApplication::exec();
}
