#include "app/daily_scheduler.h"

namespace vorlune::app {

QString TimeText(const QTime& time) {
  return time.toString(u"HH:mm:ss");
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
