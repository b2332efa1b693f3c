// The locale's date and time formats as the program writes them.
#pragma once

#include <QLocale>
#include <QString>

namespace vorlune::jobs {

// The locale's long time format without a time-zone field ("HH:mm:ss", "h:mm:ss AP").
QString LongTimeFormat(const QLocale& locale = QLocale());

} // namespace vorlune::jobs
