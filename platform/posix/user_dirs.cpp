#include "platform/user_dirs.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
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

bool IsOwnWritableDirectory(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
      (status.st_mode & S_IWOTH) != 0 ||
      ((status.st_mode & S_IWGRP) != 0 && status.st_gid != getegid()))
    return false;
  return access(path.c_str(), W_OK | X_OK) == 0;
}

} // namespace vorlune::platform
