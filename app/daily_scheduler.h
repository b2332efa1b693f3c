// When the daily backup is due: at the tick whose "HH:MM:SS" text equals that of the set
// time, once for that second however many ticks fall into it; and when a due time passed
// with nobody to run it.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTime>
#include <optional>

namespace vorlune::app {

// A time as "HH:MM:SS", the form the daily trigger compares.
QString TimeText(const QTime& time);

// The latest moment at `dailyTime` that is not after `now`: today's when it has come,
// yesterday's otherwise.
QDateTime LastDueMoment(const QTime& dailyTime, const QDateTime& now);
// Whether the daily backup set to `dailyTime` was missed: its latest due moment passed
// before `now` and the log's latest record (`lastRecord`) is older than it. However many
// days were missed, one run makes up for them.
bool MissedRunDue(const std::optional<QDateTime>& lastRecord, const QTime& dailyTime,
                  const QDateTime& now);

class TDailyScheduler {
public:
  // Whether a tick at `now` starts the daily backup set to `dailyTime` (`enabled` is the
  // daily switch). A second tick within the same second does not.
  bool Due(bool enabled, const QTime& dailyTime, const QDateTime& now);

private:
  QDateTime lastRun_;
};

} // namespace vorlune::app
