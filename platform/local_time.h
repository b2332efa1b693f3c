// The local time of a moment, through the C library's reentrant call of each system.
#pragma once

#include <ctime>

namespace vorlune::platform {

// Fills `local` with the local time of `moment`; false when the system cannot tell it.
inline bool LocalTime(std::time_t moment, std::tm& local) {
#ifdef _WIN32
  return localtime_s(&local, &moment) == 0;
#else
  return localtime_r(&moment, &local) != nullptr;
#endif
}

} // namespace vorlune::platform
