#include "platform/exceptions.h"

#include <cstring>

namespace vorlune::platform {

std::string SystemMessage(int errorNumber) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(errorNumber, buffer, sizeof buffer);
}

EOSError::EOSError(const std::string& action, const std::string& path, int errorNumber)
    : Exception(action + " \"" + path + "\": " + SystemMessage(errorNumber)), path_(path),
      errorNumber_(errorNumber) {}

} // namespace vorlune::platform
