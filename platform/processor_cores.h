// How many cores this process may run on.
#pragma once

namespace vorlune::platform {

// The cores of the process's CPU affinity; at least 1.
int AvailableCores();

} // namespace vorlune::platform
