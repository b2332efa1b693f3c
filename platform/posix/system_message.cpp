#include "platform/exceptions.h"

#include <cstring>

namespace vorlune::platform {

std::string SystemMessage(int errorNumber) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(errorNumber, buffer, sizeof buffer);
}

} // namespace vorlune::platform
