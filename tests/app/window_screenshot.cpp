// Renders the main window with an example backup definition into a PNG file: the picture of
// the README (scripts/screenshot).
#include "app/main_window.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QLocale>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screenshot FILE.png\n");
    return 2;
  }
  const vorlune::testing::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  QApplication application(argc, argv);
  dir.Write("vorlune.ini", "[Backup]\nDirectory=/home/ann/Projects\nToDirectory=/media/backup\n"
                           "Keep=1\nAuto=1\nAuto_Time=23:30:00\nType=1\n");
  vorlune::app::TStartup startup;
  startup.executablePath = QString::fromStdString(dir.File("vorlune"));
  startup.now = [] { return QDateTime(QDate(2026, 12, 15), QTime(18, 42, 7)); };
  startup.trayAvailable = false;
  vorlune::app::TfrmMainMenu window(startup);
  window.Timer1->stop();
  window.show();
  window.Timer1Timer();
  QApplication::processEvents();
  return window.grab().save(argv[1]) ? 0 : 1;
}
