#include "platform/exceptions.h"

namespace vorlune::platform {

EOSError::EOSError(const std::string& action, const std::string& path, int errorNumber)
    : EOSError(action, path, errorNumber, SystemMessage(errorNumber)) {}

EOSError::EOSError(const std::string& action, const std::string& path, int errorNumber,
                   const std::string& systemMessage)
    : Exception(action + " \"" + path + "\": " + systemMessage), path_(path),
      errorNumber_(errorNumber), systemText_(systemMessage) {}

} // namespace vorlune::platform
