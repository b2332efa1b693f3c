// What the program learns at start: its path, its arguments and the services it runs on,
// and the single-instance guard that runs before any window exists.
#pragma once

#include "platform/named_mutex.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace vorlune::app {

struct TStartup {
  QString executablePath;  // full path of the program
  QStringList arguments;   // the command line after the program's name
  bool unattended = false; // started with "-a" first: one backup, then the program ends
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  // Milliseconds of a clock that never goes back: paces what watchers of a run are told.
  std::function<qint64()> steadyMs = [] {
    return static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
  };
  bool trayAvailable = true; // the desktop has a notification area
  // Where a second start with "-a" asks this instance for a backup; none when empty.
  QString channelName;
  // Ends the message loop with `status` once the main window has really closed.
  std::function<void(int status)> endProgram = [](int status) { QCoreApplication::exit(status); };
};

// Whether the command line after the program's name asks for an unattended run: its first
// argument is "-a" in any letter case.
bool IsUnattended(const QStringList& arguments);

// The executable's path with every '/' turned into '-', ASCII letters upper-cased.
QString MutexName(const QString& executablePath);
// Takes the lock `name`; nothing when another process holds it. Ends the process with
// status 0 when `name` is blank.
std::unique_ptr<platform::TNamedMutex> CreateInstanceMutex(const QString& name);

// Beside the executable: its name without a trailing ".exe", then ".ini".
QString IniFileName(const QString& executablePath);

} // namespace vorlune::app
