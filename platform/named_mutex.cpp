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
