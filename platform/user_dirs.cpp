#include "platform/user_dirs.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace vorlune::platform {

namespace {

// Relative values are invalid by the XDG rules and are ignored.
std::string BaseDirectory(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  if (value && *value == '/')
    return value;
  return HomeDirectory() + fallbackBelowHome;
}

} // namespace

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home)
    return home;
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string ConfigHome() {
  return BaseDirectory("XDG_CONFIG_HOME", "/.config");
}

std::string StateHome() {
  return BaseDirectory("XDG_STATE_HOME", "/.local/state");
}

bool IsWritableDirectory(const std::string& path) {
  return access(path.c_str(), W_OK | X_OK) == 0;
}

} // namespace vorlune::platform
