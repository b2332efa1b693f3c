#include "platform/named_mutex.h"

#include "platform/exceptions.h"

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

// A directory of this user's alone: owned by them, no link, no access for others.
bool IsPrivateDirectory(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

} // namespace

std::string MutexDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime)
    return runtime;
  // The session's runtime directory, which a job run from cron or a timer shares with the
  // desktop even though its environment does not name it.
  const std::string session = "/run/user/" + std::to_string(getuid());
  if (IsPrivateDirectory(session))
    return session;
  const std::string own = "/tmp/vorlune-" + std::to_string(getuid());
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
    throw EOSError("Cannot create directory", own, errno);
  if (!IsPrivateDirectory(own))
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
