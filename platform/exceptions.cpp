#include "platform/exceptions.h"

namespace vorlune::platform {

EOSError::EOSError(const std::string& action, const std::string& path, int errorNumber)
    : Exception(action + " \"" + path + "\": " + SystemMessage(errorNumber)), path_(path),
      errorNumber_(errorNumber) {}

} // namespace vorlune::platform
