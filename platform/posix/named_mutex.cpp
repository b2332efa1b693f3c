#include "platform/named_mutex.h"

#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "platform/user_dirs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlune::platform {

namespace {

// A directory of this user's: owned by them and no link. `closed` also asks that nobody
// else may enter it.
bool IsOwnDirectory(const std::string& path, bool closed) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == getuid() && (!closed || (status.st_mode & 077) == 0);
}

// A home that is a link (/home leading to /usr/home) is as much the user's.
bool IsOwnHome(const std::string& home) {
  struct stat status;
  return !home.empty() && stat(home.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == getuid();
}

// In the user's state folder (below their home unless they moved it), where no other user
// can create anything first.
std::string HomeLockDirectory() {
  if (!IsOwnHome(HomeDirectory()))
    return {};
  const std::string directory = StateHome() + "/vorlune/locks";
  if (!ForceDirectories(Utf8ToWide(directory)) || !IsOwnDirectory(directory, false) ||
      chmod(directory.c_str(), 0700) != 0)
    return {};
  return directory;
}

} // namespace

std::string MutexDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/')
    return runtime;
  // The session's runtime directory, which a job run from cron or a timer shares with the
  // desktop even though its environment does not name it.
  const std::string session = "/run/user/" + std::to_string(getuid());
  if (IsOwnDirectory(session, true))
    return session;
  const std::string home = HomeLockDirectory();
  if (!home.empty())
    return home;
  // A user without a home of their own: /tmp, where another user could take the name first,
  // which is then refused rather than shared.
  const std::string own = "/tmp/vorlune-" + std::to_string(getuid());
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
    throw EOSError("Cannot create directory", own, errno);
  if (!IsOwnDirectory(own, true))
    throw EOSError("Cannot use directory", own, EPERM);
  return own;
}

std::unique_ptr<TNamedMutex> TNamedMutex::Create(const std::string& name) {
  std::string fileName = name;
  std::replace(fileName.begin(), fileName.end(), '/', '-');
  const std::string path = MutexDirectory() + "/" + fileName;
  TFileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.Valid())
    throw EOSError("Cannot create lock file", path, errno);
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return nullptr;
    throw EOSError("Cannot lock", path, errno);
  }
  // The file stays when the lock goes: removing it would let a third process lock a new file
  // of the same name while a second one still waits on the old.
  return std::make_unique<TNamedMutex>(path, std::move(fd));
}

} // namespace vorlune::platform
