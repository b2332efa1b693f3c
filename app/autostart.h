// Starting the program at logon, as the daily backup needs.
#pragma once

#include <QString>

namespace vorlune::app {

// Writes (or, with `remove`, deletes) the logon entry `name` that starts `data`, the
// executable's path without arguments. Writing raises the platform's error when it fails;
// removing a missing entry is no error.
void SetRunAtStartup(const QString& name, const QString& data, bool remove);

} // namespace vorlune::app
