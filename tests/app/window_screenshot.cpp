// Renders the main window with an example backup definition into a PNG file, and the progress
// window in the middle of a run with a long name into a second one when asked: the pictures of
// the README (scripts/screenshot), also taken at a scale factor of 2 to show that nothing is
// clipped.
#include "app/main_window.h"
#include "app/program_icons.h"
#include "jobs/backup_log.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QScreen>
#include <cstdio>
#include <filesystem>

namespace {

// Under a window manager the picture takes in the frame with its title and icon, once the
// manager has put them around the window; offscreen there is the window alone.
QPixmap Picture(QWidget& window) {
  if (QGuiApplication::platformName() == "offscreen")
    return window.grab();
  QElapsedTimer settling;
  settling.start();
  while (settling.elapsed() < 1500)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  const QRect frame = window.frameGeometry();
  return window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: window_screenshot MAIN.png [PROGRESS.png]\n");
    return 2;
  }
  const vorlune::testing::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  QApplication application(argc, argv);
  dir.Write("vorlune.ini", "[Backup]\nDirectory=/home/ann/Projects\nToDirectory=/media/backup\n"
                           "Keep=1\nAuto=1\nAuto_Time=23:30:00\nType=1\nEncrypt=1\n"
                           "Directories=2\nDirectory1=/home/ann/Documents\n"
                           "Directory2=/srv/photos\nExclude=*.tmp;.cache;build\n");
  // Last night's run, as the log holds it, with an archive of its size.
  const std::string archive = dir.Write("Projects-D-Mon.zip", "");
  std::filesystem::resize_file(archive, 734003200);
  dir.Write("Log/Vorlune/Vorlune202612.log",
            vorlune::jobs::LogRecord("14/12/2026 23:30:00", "OK", "/home/ann/Projects/*.*",
                                     QString::fromStdString(archive))
                .toStdString());
  vorlune::app::TStartup startup;
  startup.executablePath = QString::fromStdString(dir.File("vorlune"));
  startup.now = [] { return QDateTime(QDate(2026, 12, 15), QTime(18, 42, 7)); };
  startup.trayAvailable = false;
  QApplication::setWindowIcon(vorlune::app::ProgramIcon());
  vorlune::app::TfrmMainMenu window(startup);
  window.Timer1->stop();
  window.show();
  window.Timer1Timer();
  QApplication::processEvents();
  if (!Picture(window).save(argv[1]))
    return 1;
  if (argc == 2)
    return 0;
  vorlune::app::TfrmProgress& progress = *window.frmProgress;
  progress.show();
  progress.cxgOverall->setValue(62);
  progress.cxgFile->setValue(35);
  progress.ShowFile("/home/ann/Projects/Vorlune/Documentation/Design drafts/"
                    "Chapter 12 - Scheduling and unattended operation (revised).odt");
  progress.ShowCounts({true, 878, 7012, 310 << 20, 500 << 20}, 20000);
  QApplication::processEvents();
  return Picture(progress).save(argv[2]) ? 0 : 1;
}
