// Where the program keeps its settings and its log: beside the program when its folder is
// writable (a portable copy, a build tree), otherwise in the user's XDG folders, so that a
// copy installed for all users works for each of them.
#pragma once

#include <QString>

namespace vorlune::app {

struct TPlaces {
  QString IniFileName;  // the settings file
  QString LogRoot;      // the folder that holds Log/Vorlune
  bool Portable = true; // both beside the program
};

// The places of the program at `executablePath`: beside it, the settings file named after
// it; otherwise <config home>/vorlune/vorlune.ini and <state home>/vorlune.
TPlaces PlacesOf(const QString& executablePath);

} // namespace vorlune::app
