// The monthly backup log beside the executable: one record per run, in 8-bit text with
// CR LF line ends, appended.
#pragma once

#include "platform/file_stream.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vorlune::jobs {

// The statuses a record can carry.
inline const QString StatusOk = QStringLiteral("OK");
inline const QString StatusFailed = QStringLiteral("Failed");
inline const QString StatusCancelled = QStringLiteral("Cancelled");

// `text` followed by `fill` up to `width` characters; `text` alone when it is as long.
QString PadRight(const QString& text, int width, QChar fill = u' ');

// <logRoot>/Log/Vorlune/Vorlune<yyyymm>.log for the month of `date`.
QString LogFileName(const QString& logRoot, const QDate& date);
// The locale's short date, a blank and its long time; the date alone at exact midnight.
QString RunStamp(const QDateTime& moment, const QLocale& locale = QLocale());

// "1 file was not archived", "3 files were not archived".
QString SkippedText(int skipped);

// The text of one record, CR LF after each line. Clean runs have three lines; `skipped`
// entries left out of a run add a fourth, and so does the `error` that made it fail; each of
// the engine's `notes` (a rollback of an interrupted update) adds one more. A run that copied
// `reused` unchanged entries from the archive `reusedFrom` says so in a line of its own. A copy
// to a remote adds " - Copy To: <copyTo>" and " - Copy   : <copyResult>" after the archive.
QByteArray LogRecord(const QString& runStamp, const QString& status, const QString& sourceMask,
                     const QString& zipFileName, int skipped = 0, const QString& error = {},
                     const QStringList& notes = {}, int reused = 0, const QString& reusedFrom = {},
                     const QString& copyTo = {}, const QString& copyResult = {});
// "1 unchanged entry copied from /b/x.zip", "3 unchanged entries copied from /b/x.zip".
QString ReusedText(int reused, const QString& reusedFrom);

// One record of a log as it reads back.
struct TLogRecord {
  QDateTime Stamp;
  QString Status; // StatusOk, StatusFailed or StatusCancelled as written
  QString ZipFileName;
  QString Error;      // empty when the record names none
  QString CopyTo;     // the remote copy's path; empty when the run made none
  QString CopyResult; // "OK, …", StatusFailed or StatusCancelled as written
};

// The records of the log text `text` whose run stamps read, as RecordStamps reads them.
QList<TLogRecord> LogRecords(const QByteArray& text, const QDate& near,
                             const QLocale& locale = QLocale());
// The records in the logs below `logRoot` of the months from `from` to `to`, oldest first.
QList<TLogRecord> RecordsBetween(const QString& logRoot, const QDate& from, const QDate& to,
                                 const QLocale& locale = QLocale());
// The latest record in the logs below `logRoot` of the months from `from` to `to`, or with
// `okOnly` the latest whose status is OK; nothing when they hold none.
std::optional<TLogRecord> LastRecord(const QString& logRoot, const QDate& from, const QDate& to,
                                     bool okOnly = false, const QLocale& locale = QLocale());

// The run stamps of the records in the log text `text`, as written. A stamp is read in the
// formats of `locale`, else of the C locale; one that reads in neither, or as a day after
// `near`, is left out. A two-digit year is taken as the one nearest to `near`.
QList<QDateTime> RecordStamps(const QByteArray& text, const QDate& near,
                              const QLocale& locale = QLocale());
// The latest run stamp in the logs below `logRoot` of the months from `from` to `to`;
// nothing when they hold none.
std::optional<QDateTime> LastRecordStamp(const QString& logRoot, const QDate& from, const QDate& to,
                                         const QLocale& locale = QLocale());

// The log of one run, open from before the archiving to its end.
class TLogFile {
public:
  // Opens `fileName` for appending, or creates it; raises the platform's error otherwise.
  explicit TLogFile(const QString& fileName);
  // Appends `record` with one write; raises the platform's error when it fails.
  void Append(const QByteArray& record);
  // Closes the file, raising when what was written cannot be flushed.
  void Close();

private:
  std::unique_ptr<platform::TFileStream> file_;
};

} // namespace vorlune::jobs
