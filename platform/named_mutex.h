// A named lock held by one process at a time, which the system releases when the process
// ends, however it ends: on POSIX systems a lock file in the user's runtime directory locked
// with flock, on Windows a named mutex.
#pragma once

#include "platform/file_descriptor.h"

#include <memory>
#include <string>

namespace vorlune::platform {

class TNamedMutex {
public:
  // Takes the lock `name` ('/' in it becomes '-'). Returns nothing when another process
  // holds it; raises EOSError when the lock file cannot be created.
  static std::unique_ptr<TNamedMutex> Create(const std::string& name);
  // Holds the lock already taken on `fd`: the lock file `path`, or the mutex of that name.
  TNamedMutex(std::string path, TFileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  const std::string& Path() const { return path_; }

private:
  std::string path_;
  TFileDescriptor fd_;
};

#ifndef _WIN32
// POSIX systems: the directory that holds the lock files: $XDG_RUNTIME_DIR, else the session's
// /run/user/<uid>, else <state home>/vorlune/locks when the user has a home of their own,
// else /tmp/vorlune-<uid>, made private to the user. Raises EOSError when that last one
// cannot be made or belongs to somebody else.
std::string MutexDirectory();
#endif

} // namespace vorlune::platform
