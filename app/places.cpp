#include "app/places.h"

#include "app/startup.h"
#include "platform/user_dirs.h"

#include <QFileInfo>

namespace vorlune::app {

namespace {

// `cmake --install` puts the menu entry into the prefix beside bin/.
bool IsInstalled(const QString& programFolder) {
  return QFileInfo::exists(programFolder + "/../share/applications/" + DesktopEntryName);
}

} // namespace

TPlaces PlacesOf(const QString& executablePath) {
  const QString programFolder = QFileInfo(executablePath).absolutePath();
  TPlaces places;
  if (platform::IsOwnWritableDirectory(programFolder.toStdString()) &&
      !IsInstalled(programFolder)) {
    places.IniFileName = IniFileName(executablePath);
    places.LogRoot = programFolder;
    return places;
  }
  places.Portable = false;
  places.IniFileName = QString::fromStdString(platform::ConfigHome()) + "/vorlune/vorlune.ini";
  places.LogRoot = QString::fromStdString(platform::StateHome()) + "/vorlune";
  return places;
}

} // namespace vorlune::app
