// When the daily backup is due: at the tick whose "HH:MM:SS" text equals that of the set
// time, once for that second however many ticks fall into it.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTime>

namespace vorlune::app {

// A time as "HH:MM:SS", the form the daily trigger compares.
QString TimeText(const QTime& time);

class TDailyScheduler {
public:
  // Whether a tick at `now` starts the daily backup set to `dailyTime` (`enabled` is the
  // daily switch). A second tick within the same second does not.
  bool Due(bool enabled, const QTime& dailyTime, const QDateTime& now);

private:
  QDateTime lastRun_;
};

} // namespace vorlune::app
