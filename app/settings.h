// The backup definition and the schedule in the settings file, section "Backup".
#pragma once

#include "platform/ini_file.h"

#include <QLocale>
#include <QString>
#include <QTime>
#include <optional>

namespace vorlune::app {

class TfrmMainMenu;

inline constexpr const char* SettingsSection = "Backup";
// The retention period's item index.
inline constexpr const char* PeriodKey = "Keep";

// Loads every value into the window's controls, each change handler running as a user's
// change does; a missing key keeps the control's value ("Type" defaults to 1).
void LoadSettings(const platform::TIniFile& ini, TfrmMainMenu& window);
// Saves the controls' values.
void SaveSettings(platform::TIniFile& ini, const TfrmMainMenu& window);

// A time in the locale's long time format, and back; nothing when the text does not parse.
QString TimeToText(const QTime& time, const QLocale& locale = QLocale());
std::optional<QTime> TextToTime(const QString& text, const QLocale& locale = QLocale());

} // namespace vorlune::app
