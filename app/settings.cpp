#include "app/settings.h"

#include "app/main_window.h"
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

void LoadSettings(const platform::TIniFile& ini, TfrmMainMenu& window) {
  window.cxButtonEditBackupFile->setText(
      ReadText(ini, "File", window.cxButtonEditBackupFile->text()));
  window.cxButtonEditBackupDir->setText(
      ReadText(ini, "Directory", window.cxButtonEditBackupDir->text()));
  window.cxButtonEditBackupToDir->setText(
      ReadText(ini, "ToDirectory", window.cxButtonEditBackupToDir->text()));
  window.cxTextEditFilename->setText(ReadText(ini, "ZipName", window.cxTextEditFilename->text()));
  window.cxComboBoxKeep->setCurrentIndex(
      ini.ReadInteger(SettingsSection, PeriodKey, window.cxComboBoxKeep->currentIndex()));
  window.cxCheckBoxDaily->setChecked(
      ini.ReadBool(SettingsSection, "Auto", window.cxCheckBoxDaily->isChecked()));
  if (const auto time = TextToTime(ReadText(ini, "Auto_Time", QString())))
    window.cxTimeEdit1->setTime(*time);
  window.cxComboBoxType->setCurrentIndex(ini.ReadInteger(SettingsSection, "Type", 1));
  window.TeCheckBoxAutoMinimize->setChecked(ini.ReadBool(SettingsSection, "AutoMinimize", false));
}

void SaveSettings(platform::TIniFile& ini, const TfrmMainMenu& window) {
  WriteText(ini, "File", window.cxButtonEditBackupFile->text());
  WriteText(ini, "Directory", window.cxButtonEditBackupDir->text());
  WriteText(ini, "ToDirectory", window.cxButtonEditBackupToDir->text());
  WriteText(ini, "ZipName", window.cxTextEditFilename->text());
  ini.WriteInteger(SettingsSection, PeriodKey, window.PeriodIndex());
  ini.WriteBool(SettingsSection, "Auto", window.cxCheckBoxDaily->isChecked());
  WriteText(ini, "Auto_Time", TimeToText(window.cxTimeEdit1->time()));
  ini.WriteInteger(SettingsSection, "Type", window.cxComboBoxType->currentIndex());
  ini.WriteBool(SettingsSection, "AutoMinimize", window.TeCheckBoxAutoMinimize->isChecked());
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
