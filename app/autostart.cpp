#include "app/autostart.h"

#include "platform/autostart.h"

namespace vorlune::app {

void SetRunAtStartup(const QString& name, const QString& data, bool remove) {
  if (remove)
    platform::RemoveAutostartEntry(name.toStdString());
  else
    platform::WriteAutostartEntry(name.toStdString(), data.toStdString());
}

} // namespace vorlune::app
