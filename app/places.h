// Where the program keeps its settings and its log: beside the program when its folder is
// the user's to write in (a portable copy, a build tree), otherwise in the user's XDG
// folders, so that a copy installed for all users works for each of them and nobody else
// can slip settings under the program.
#pragma once

#include <QString>

namespace vorlune::app {

struct TPlaces {
  QString IniFileName;  // the settings file
  QString LogRoot;      // the folder that holds Log/Vorlune
  bool Portable = true; // both beside the program
};

// The name of the program's menu entry, installed into <prefix>/share/applications.
inline const QString DesktopEntryName = QStringLiteral("io.github.vorlune.Vorlune.desktop");

// The places of the program at `executablePath`: beside it, the settings file named after
// it, when its folder is the user's own, writable by nobody else, and not an installed
// prefix's bin/; otherwise <config home>/vorlune/vorlune.ini and <state home>/vorlune.
TPlaces PlacesOf(const QString& executablePath);

} // namespace vorlune::app
