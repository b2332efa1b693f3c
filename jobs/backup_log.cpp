#include "jobs/backup_log.h"

#include "jobs/locale_formats.h"
#include "platform/filesystem.h"

#include <QFile>
#include <algorithm>

namespace vorlune::jobs {

namespace {

platform::WideString Wide(const QString& text) {
  return text.toStdU16String();
}

// Short date formats with "yy" read years of the 1900s.
QDate NearestCentury(QDate date, const QDate& near) {
  while (date.isValid() && date.year() < near.year() - 50)
    date = date.addYears(100);
  return date;
}

std::optional<QDateTime> ReadStampAs(const QString& stamp, const QDate& near,
                                     const QLocale& locale) {
  const QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
  QDateTime moment = locale.toDateTime(stamp, dateFormat + " " + LongTimeFormat(locale));
  if (!moment.isValid()) {
    const QDate date = locale.toDate(stamp, dateFormat);
    if (!date.isValid())
      return std::nullopt;
    moment = QDateTime(date, QTime(0, 0));
  }
  moment.setDate(NearestCentury(moment.date(), near));
  return moment;
}

// A record written under another locale (a job started with LANG=C, a language changed
// since) reads in the C locale's formats. A day and month read the wrong way round can give a
// stamp after `near`, which is no record of the past.
std::optional<QDateTime> ReadStamp(const QString& stamp, const QDate& near, const QLocale& locale) {
  for (const QLocale& written : {locale, QLocale::c()}) {
    const std::optional<QDateTime> moment = ReadStampAs(stamp, near, written);
    if (moment && moment->date() <= near)
      return moment;
  }
  return std::nullopt;
}

} // namespace

QString PadRight(const QString& text, int width, QChar fill) {
  const qsizetype count = width - text.size();
  return count > 0 ? text + QString(count, fill) : text;
}

QString LogFileName(const QString& logRoot, const QDate& date) {
  return logRoot + "/Log/Vorlune/Vorlune" + date.toString(u"yyyyMM") + ".log";
}

QString RunStamp(const QDateTime& moment, const QLocale& locale) {
  const QString date = locale.toString(moment.date(), QLocale::ShortFormat);
  if (moment.time() == QTime(0, 0))
    return date;
  return date + " " + locale.toString(moment.time(), LongTimeFormat(locale));
}

QString SkippedText(int skipped) {
  return QString::number(skipped) +
         (skipped == 1 ? " file was not archived" : " files were not archived");
}

QByteArray LogRecord(const QString& runStamp, const QString& status, const QString& sourceMask,
                     const QString& zipFileName, int skipped, const QString& error,
                     const QStringList& notes, int reused, const QString& reusedFrom,
                     const QString& copyTo, const QString& copyResult) {
  const QString indent(runStamp.size() + 13, u' ');
  QString text = "*\r\n" + runStamp + " - " + PadRight(status, 10) + " - Backup : " + sourceMask +
                 "\r\n" + indent + " - Zip To : " + zipFileName + "\r\n";
  if (reused > 0)
    text += indent + " - Reused : " + ReusedText(reused, reusedFrom) + "\r\n";
  if (!copyTo.isEmpty())
    text +=
        indent + " - Copy To: " + copyTo + "\r\n" + indent + " - Copy   : " + copyResult + "\r\n";
  if (skipped > 0)
    text += indent + " - Skipped: " + SkippedText(skipped) + "\r\n";
  if (!error.isEmpty())
    text += indent + " - Error  : " + error + "\r\n";
  for (const QString& note : notes)
    text += indent + " - Note   : " + note + "\r\n";
  return text.toUtf8();
}

QList<TLogRecord> LogRecords(const QByteArray& text, const QDate& near, const QLocale& locale) {
  static const QString separator = QStringLiteral(" - ");
  static const QString zipTo = QStringLiteral(" - Zip To : ");
  static const QString error = QStringLiteral(" - Error  : ");
  static const QString copyTo = QStringLiteral(" - Copy To: ");
  static const QString copyResult = QStringLiteral(" - Copy   : ");
  QList<TLogRecord> records;
  const QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
  for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != "*")
      continue;
    const QString& head = lines[i + 1];
    const qsizetype end = head.indexOf(separator);
    if (end <= 0)
      continue;
    const std::optional<QDateTime> stamp = ReadStamp(head.left(end), near, locale);
    if (!stamp)
      continue;
    TLogRecord record;
    record.Stamp = *stamp;
    const qsizetype statusEnd = head.indexOf(separator, end + separator.size());
    record.Status = head.mid(end + separator.size(), statusEnd - end - separator.size()).trimmed();
    for (qsizetype j = i + 2; j < lines.size() && lines[j] != "*"; ++j) {
      if (const qsizetype at = lines[j].indexOf(zipTo); at >= 0 && record.ZipFileName.isEmpty())
        record.ZipFileName = lines[j].mid(at + zipTo.size());
      else if (const qsizetype at = lines[j].indexOf(error); at >= 0 && record.Error.isEmpty())
        record.Error = lines[j].mid(at + error.size());
      else if (const qsizetype at = lines[j].indexOf(copyTo); at >= 0 && record.CopyTo.isEmpty())
        record.CopyTo = lines[j].mid(at + copyTo.size());
      else if (const qsizetype at = lines[j].indexOf(copyResult);
               at >= 0 && record.CopyResult.isEmpty())
        record.CopyResult = lines[j].mid(at + copyResult.size());
    }
    records << record;
  }
  return records;
}

QString ReusedText(int reused, const QString& reusedFrom) {
  return QString::number(reused) + (reused == 1 ? " unchanged entry" : " unchanged entries") +
         " copied from " + reusedFrom;
}

QList<TLogRecord> RecordsBetween(const QString& logRoot, const QDate& from, const QDate& to,
                                 const QLocale& locale) {
  QList<TLogRecord> records;
  for (QDate month(from.year(), from.month(), 1); month <= to; month = month.addMonths(1)) {
    QFile log(LogFileName(logRoot, month));
    if (log.open(QIODevice::ReadOnly))
      records << LogRecords(log.readAll(), to, locale);
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const TLogRecord& a, const TLogRecord& b) { return a.Stamp < b.Stamp; });
  return records;
}

std::optional<TLogRecord> LastRecord(const QString& logRoot, const QDate& from, const QDate& to,
                                     bool okOnly, const QLocale& locale) {
  std::optional<TLogRecord> last;
  for (QDate month(from.year(), from.month(), 1); month <= to; month = month.addMonths(1)) {
    QFile log(LogFileName(logRoot, month));
    if (!log.open(QIODevice::ReadOnly))
      continue;
    for (const TLogRecord& record : LogRecords(log.readAll(), to, locale))
      if ((!okOnly || record.Status == StatusOk) && (!last || record.Stamp >= last->Stamp))
        last = record;
  }
  return last;
}

QList<QDateTime> RecordStamps(const QByteArray& text, const QDate& near, const QLocale& locale) {
  QList<QDateTime> stamps;
  for (const TLogRecord& record : LogRecords(text, near, locale))
    stamps << record.Stamp;
  return stamps;
}

std::optional<QDateTime> LastRecordStamp(const QString& logRoot, const QDate& from, const QDate& to,
                                         const QLocale& locale) {
  const std::optional<TLogRecord> last = LastRecord(logRoot, from, to, false, locale);
  return last ? std::optional<QDateTime>(last->Stamp) : std::nullopt;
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
