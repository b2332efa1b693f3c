#include "app/daily_scheduler.h"

namespace vorlune::app {

QString TimeText(const QTime& time) {
  return time.toString(u"HH:mm:ss");
}

QDateTime LastDueMoment(const QTime& dailyTime, const QDateTime& now) {
  const QDateTime today(now.date(), dailyTime);
  return today <= now ? today : QDateTime(now.date().addDays(-1), dailyTime);
}

bool MissedRunDue(const std::optional<QDateTime>& lastRecord, const QTime& dailyTime,
                  const QDateTime& now) {
  const QDateTime due = LastDueMoment(dailyTime, now);
  // In the due second itself the daily trigger runs.
  if (due.secsTo(now) == 0)
    return false;
  return !lastRecord || *lastRecord < due;
}

bool TDailyScheduler::Due(bool enabled, const QTime& dailyTime, const QDateTime& now) {
  if (!enabled || TimeText(dailyTime) != TimeText(now.time()))
    return false;
  const QDateTime second = now.addMSecs(-now.time().msec());
  if (second == lastRun_)
    return false;
  lastRun_ = second;
  return true;
}

} // namespace vorlune::app
