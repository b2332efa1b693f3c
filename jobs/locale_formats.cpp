#include "jobs/locale_formats.h"

#include <QRegularExpression>

namespace vorlune::jobs {

QString LongTimeFormat(const QLocale& locale) {
  static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
  return locale.timeFormat(QLocale::LongFormat).replace(zone, QString()).trimmed();
}

} // namespace vorlune::jobs
