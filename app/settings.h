// The backup definition and the schedule in the settings file, section "Backup".
#pragma once

#include "platform/ini_file.h"

#include <QLocale>
#include <QString>
#include <QTime>
#include <optional>

namespace vorlune::app {

inline constexpr const char* SettingsSection = "Backup";
// The retention period's item index.
inline constexpr const char* PeriodKey = "Keep";

// Everything the settings file holds, as the window's controls show it.
struct TSettings {
  QString File;        // source file
  QString Directory;   // source directory
  QString ToDirectory; // target directory
  QString ZipName;     // archive base name
  int Keep = 2;        // period index; -1 for free text
  bool Auto = false;   // daily backup
  QTime AutoTime = QTime(0, 0);
  int Type = 1; // 0 a file, 1 a directory
  bool AutoMinimize = false;
  bool Verify = true;  // every entry of a new archive tested before it takes its slot
  bool CatchUp = true; // a daily run missed while the program did not run follows its start
};

// Reads every value; a missing or unreadable one keeps its value in `current` (the type
// and the minimize switch fall back to 1 and off, verifying and catching up to on).
TSettings LoadSettings(const platform::TIniFile& ini, const TSettings& current);
// Writes every value.
void SaveSettings(platform::TIniFile& ini, const TSettings& settings);

// A time in the locale's long time format, and back; nothing when the text does not parse.
QString TimeToText(const QTime& time, const QLocale& locale = QLocale());
std::optional<QTime> TextToTime(const QString& text, const QLocale& locale = QLocale());

} // namespace vorlune::app
