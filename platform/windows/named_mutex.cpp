// The single-instance guard on Windows is the system's named mutex, released by the system
// when its holder ends, however it ends.
#include "platform/named_mutex.h"

#include "platform/windows/win32.h"

#include <algorithm>

namespace vorlune::platform {

std::unique_ptr<TNamedMutex> TNamedMutex::Create(const std::string& name) {
  std::string mutexName = name;
  // A backslash would name a namespace of the kernel's objects.
  std::replace(mutexName.begin(), mutexName.end(), '/', '-');
  std::replace(mutexName.begin(), mutexName.end(), '\\', '-');
  TFileDescriptor mutex(CreateMutexW(nullptr, TRUE, win32::Wide(Utf8ToWide(mutexName))));
  if (!mutex.Valid())
    throw win32::Failure("Cannot create mutex", mutexName);
  if (GetLastError() == ERROR_ALREADY_EXISTS)
    return nullptr;
  return std::make_unique<TNamedMutex>(mutexName, std::move(mutex));
}

} // namespace vorlune::platform
