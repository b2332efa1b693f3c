// Runs the desktop program's tests with real widgets on the offscreen platform, in the
// "en_GB" locale, with the autostart entries and lock files in a directory of their own.
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QLocale>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  const vorlune::testing::TempDir home;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The offscreen platform has no notification area; Qt says so on every tray icon.
  setenv("QT_LOGGING_RULES", "qt.core.qobject.connect=false", 1);
  setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.Path().c_str(), 1);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vorlune");
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
