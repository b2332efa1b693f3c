#include "platform/named_mutex.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vorlune::platform {

std::string MutexDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? runtime : "/tmp";
}

std::unique_ptr<TNamedMutex> TNamedMutex::Create(const std::string& name) {
  std::string fileName = name;
  std::replace(fileName.begin(), fileName.end(), '/', '-');
  const std::string path = MutexDirectory() + "/" + fileName;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    throw EOSError("Cannot create lock file", path, errno);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK)
      return nullptr;
    throw EOSError("Cannot lock", path, error);
  }
  return std::unique_ptr<TNamedMutex>(new TNamedMutex(path, fd));
}

// The file stays: removing it would let a third process lock a new file of the same name
// while a second one still waits on the old.
TNamedMutex::~TNamedMutex() {
  close(fd_);
}

} // namespace vorlune::platform
