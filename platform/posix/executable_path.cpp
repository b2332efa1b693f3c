#include "platform/exceptions.h"
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace vorlune::platform {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length < 0)
    throw EOSError("Cannot read link", "/proc/self/exe", errno);
  return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace vorlune::platform
