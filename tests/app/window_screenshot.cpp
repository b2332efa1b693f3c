// Renders the main window with an example backup definition into a PNG file, the progress
// window in the middle of a run with a long name into a second one, and the restore page with
// a backup open and a file ticked into a third, when asked: the pictures of the README
// (scripts/screenshot), also taken at a scale factor of 2 to show that nothing is clipped.
#include "app/main_window.h"
#include "app/program_icons.h"
#include "jobs/backup_log.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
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

// A week of backups of a project in their folder, as the log recorded them, and the restore
// page with the latest open, a folder unfolded and one file ticked.
bool RestorePage(const vorlune::testing::TempDir& dir, const char* picture) {
  using vorlune::testing::Text;
  const std::string home = dir.File("restore/");
  vorlune::testing::WriteTree(
      home + "Projects", {{"Vorlune/README.md", Text(4200)},
                          {"Vorlune/src/scheduler.cpp", Text(18300)},
                          {"Vorlune/src/restore_page.cpp", Text(26100)},
                          {"Vorlune/docs/Design drafts/Chapter 12 - Scheduling.odt", Text(51000)},
                          {"Vorlune/docs/Design drafts/Chapter 13 - Restore.odt", Text(48700)},
                          {"Vorlune/docs/manual.pdf", Text(310000)},
                          {"Budget.ods", Text(22000)},
                          {"Notes.txt", Text(900)}});
  vorlune::testing::DateFiles(home + "Projects");
  std::filesystem::create_directories(home + "backup");
  std::filesystem::create_directories(home + "Log/Vorlune");
  const std::pair<const char*, QDateTime> runs[] = {
      {"Projects-D-Fri.zip", QDateTime(QDate(2026, 12, 11), QTime(23, 30))},
      {"Projects-D-Sat.zip", QDateTime(QDate(2026, 12, 12), QTime(23, 30))},
      {"Projects-D-Sun.zip", QDateTime(QDate(2026, 12, 13), QTime(23, 30))},
      {"Projects-D-Mon.zip", QDateTime(QDate(2026, 12, 14), QTime(23, 30))},
  };
  QByteArray log;
  for (const auto& [name, when] : runs) {
    const std::string archive = home + "backup/" + name;
    vorlune::testing::BuildArchive(home + "Projects", archive, {});
    QFile file(QString::fromStdString(archive));
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(when.addSecs(95), QFileDevice::FileModificationTime))
      return false;
    log += vorlune::jobs::LogRecord(vorlune::jobs::RunStamp(when), "OK", "/home/ann/Projects/*.*",
                                    QString::fromStdString(archive));
  }
  dir.Write("restore/Log/Vorlune/Vorlune202612.log", log.toStdString());
  dir.Write("restore/vorlune.ini", "[Backup]\nDirectory=/home/ann/Projects\nToDirectory=" + home +
                                       "backup\nKeep=1\nAuto=1\nAuto_Time=23:30:00\nType=1\n");
  vorlune::app::TStartup startup;
  startup.executablePath = QString::fromStdString(home + "vorlune");
  startup.now = [] { return QDateTime(QDate(2026, 12, 15), QTime(18, 42, 7)); };
  startup.trayAvailable = false;
  vorlune::app::TfrmMainMenu window(startup);
  window.Timer1->stop();
  window.show();
  window.Timer1Timer();
  window.cxPageControl1->setCurrentWidget(window.cxTabSheetRestore);
  window.cxListBackups->setCurrentItem(window.cxListBackups->topLevelItem(0));
  vorlune::app::TArchiveTreeModel& tree = *window.RestoreTree;
  for (const char* folder : {"Vorlune/", "Vorlune/docs/", "Vorlune/docs/Design drafts/"})
    window.cxTreeRestore->expand(tree.IndexOf(folder));
  const QModelIndex chosen = tree.IndexOf("Vorlune/docs/Design drafts/Chapter 12 - Scheduling.odt");
  tree.setData(chosen, Qt::Checked, Qt::CheckStateRole);
  window.cxTreeRestore->setCurrentIndex(chosen);
  QApplication::processEvents();
  return Picture(window).save(picture);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: window_screenshot MAIN.png [PROGRESS.png [RESTORE.png]]\n");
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
  if (!Picture(progress).save(argv[2]))
    return 1;
  progress.hide();
  return argc == 3 || RestorePage(dir, argv[3]) ? 0 : 1;
}
