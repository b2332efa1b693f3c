#include "platform/paths.h"
#include "platform/windows/win32.h"

#include <vector>

namespace vorlune::platform {

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      throw win32::Failure("Cannot get the program's path", "");
    if (length < buffer.size())
      return WideToUtf8(ReplaceChar(win32::FromWide(buffer.data()), u'\\', u'/'));
    buffer.resize(buffer.size() * 2);
  }
}

} // namespace vorlune::platform
