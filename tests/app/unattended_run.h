// The unattended backup of a service, run as "-a" runs it.
#pragma once

#include "app/backup_service.h"

#include <QCoreApplication>
#include <optional>

namespace vorlune::testing {

// Runs the service's unattended backup to its end and returns the program's exit status.
inline int RunUnattended(app::BackupService& service) {
  service.Prepare();
  std::optional<int> status;
  QObject::connect(&service, &app::BackupService::UnattendedFinished, [&](int s) { status = s; });
  service.RunUnattended();
  while (!status)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return *status;
}

} // namespace vorlune::testing
