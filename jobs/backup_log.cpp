#include "jobs/backup_log.h"

#include "jobs/locale_formats.h"
#include "platform/filesystem.h"

namespace vorlune::jobs {

namespace {

platform::WideString Wide(const QString& text) {
  return text.toStdU16String();
}

} // namespace

QString PadRight(const QString& text, int width, QChar fill) {
  const qsizetype count = width - text.size();
  return count > 0 ? text + QString(count, fill) : text;
}

QString LogFileName(const QString& appDir, const QDate& date) {
  return appDir + "/Log/Vorlune/Vorlune" + date.toString(u"yyyyMM") + ".log";
}

QString RunStamp(const QDateTime& moment, const QLocale& locale) {
  const QString date = locale.toString(moment.date(), QLocale::ShortFormat);
  if (moment.time() == QTime(0, 0))
    return date;
  return date + " " + locale.toString(moment.time(), LongTimeFormat(locale));
}

QByteArray LogRecord(const QString& runStamp, const QString& status, const QString& sourceMask,
                     const QString& zipFileName, int skipped, const QString& error) {
  const QString indent(runStamp.size() + 13, u' ');
  QString text = "*\r\n" + runStamp + " - " + PadRight(status, 10) + " - Backup : " + sourceMask +
                 "\r\n" + indent + " - Zip To : " + zipFileName + "\r\n";
  if (skipped > 0)
    text += indent + " - Skipped: " + QString::number(skipped) +
            (skipped == 1 ? " file was not archived" : " files were not archived") + "\r\n";
  if (!error.isEmpty())
    text += indent + " - Error  : " + error + "\r\n";
  return text.toUtf8();
}

TLogFile::TLogFile(const QString& fileName) {
  const platform::WideString name = Wide(fileName);
  if (platform::FileExists(name)) {
    file_ = std::make_unique<platform::TFileStream>(name, platform::fmOpenWrite |
                                                              platform::fmShareDenyWrite);
    file_->Seek(0, platform::TSeekOrigin::soEnd);
  } else {
    file_ = std::make_unique<platform::TFileStream>(name, platform::fmCreate);
  }
}

void TLogFile::Append(const QByteArray& record) {
  file_->WriteBuffer(record.constData(), record.size());
}

void TLogFile::Close() {
  if (!file_)
    return;
  file_->Flush();
  file_.reset();
}

} // namespace vorlune::jobs
