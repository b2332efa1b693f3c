#include "app/settings.h"

#include "jobs/locale_formats.h"

namespace vorlune::app {

namespace {

QString ReadText(const platform::TIniFile& ini, const char* key, const QString& fallback) {
  return QString::fromStdString(ini.ReadString(SettingsSection, key, fallback.toStdString()));
}

void WriteText(platform::TIniFile& ini, const char* key, const QString& value) {
  ini.WriteString(SettingsSection, key, value.toStdString());
}

} // namespace

TSettings LoadSettings(const platform::TIniFile& ini, const TSettings& current) {
  TSettings settings;
  settings.File = ReadText(ini, "File", current.File);
  settings.Directory = ReadText(ini, "Directory", current.Directory);
  settings.ToDirectory = ReadText(ini, "ToDirectory", current.ToDirectory);
  settings.ZipName = ReadText(ini, "ZipName", current.ZipName);
  settings.Keep = ini.ReadInteger(SettingsSection, PeriodKey, current.Keep);
  settings.Auto = ini.ReadBool(SettingsSection, "Auto", current.Auto);
  settings.AutoTime = TextToTime(ReadText(ini, "Auto_Time", QString())).value_or(current.AutoTime);
  settings.Type = ini.ReadInteger(SettingsSection, "Type", 1);
  settings.AutoMinimize = ini.ReadBool(SettingsSection, "AutoMinimize", false);
  settings.Verify = ini.ReadBool(SettingsSection, "Verify", true);
  settings.CatchUp = ini.ReadBool(SettingsSection, "CatchUp", true);
  return settings;
}

void SaveSettings(platform::TIniFile& ini, const TSettings& settings) {
  WriteText(ini, "File", settings.File);
  WriteText(ini, "Directory", settings.Directory);
  WriteText(ini, "ToDirectory", settings.ToDirectory);
  WriteText(ini, "ZipName", settings.ZipName);
  ini.WriteInteger(SettingsSection, PeriodKey, settings.Keep);
  ini.WriteBool(SettingsSection, "Auto", settings.Auto);
  WriteText(ini, "Auto_Time", TimeToText(settings.AutoTime));
  ini.WriteInteger(SettingsSection, "Type", settings.Type);
  ini.WriteBool(SettingsSection, "AutoMinimize", settings.AutoMinimize);
  ini.WriteBool(SettingsSection, "Verify", settings.Verify);
  ini.WriteBool(SettingsSection, "CatchUp", settings.CatchUp);
}

QString TimeToText(const QTime& time, const QLocale& locale) {
  return locale.toString(time, jobs::LongTimeFormat(locale));
}

std::optional<QTime> TextToTime(const QString& text, const QLocale& locale) {
  for (const QString& format :
       {jobs::LongTimeFormat(locale), locale.timeFormat(QLocale::ShortFormat)}) {
    const QTime time = locale.toTime(text.trimmed(), format);
    if (time.isValid())
      return time;
  }
  return std::nullopt;
}

} // namespace vorlune::app
