// The system's messages, and Windows error codes as the errno values the platform's callers
// test.
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/windows/win32.h"

#include <cerrno>
#include <cstring>

namespace vorlune::platform {

std::string SystemMessage(int errorNumber) {
  return std::strerror(errorNumber);
}

namespace win32 {

namespace {

// The old limit of a path in the wide-character calls, below which no prefix is needed.
constexpr std::size_t ShortPathLimit = 248;

} // namespace

int ErrnoOf(DWORD code) {
  switch (code) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_NET_NAME:
    return ENOENT;
  case ERROR_ACCESS_DENIED:
  case ERROR_WRITE_PROTECT:
    return EACCES;
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return EWOULDBLOCK;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return EEXIST;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_DIRECTORY:
    return ENOTDIR;
  case ErrorDirectoryNotSupported:
    return EISDIR;
  case ERROR_NEGATIVE_SEEK:
    return EINVAL;
  case ERROR_DIR_NOT_EMPTY:
    return ENOTEMPTY;
  case ERROR_NOT_SAME_DEVICE:
    return EXDEV;
  case ERROR_FILENAME_EXCED_RANGE:
    return ENAMETOOLONG;
  case ERROR_INVALID_NAME:
  case ERROR_INVALID_PARAMETER:
    return EINVAL;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return ENOMEM;
  default:
    return EIO;
  }
}

std::string MessageOf(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0)
    return "Windows error " + std::to_string(code);
  std::string message = WideToUtf8(FromWide(text));
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

EOSError Failure(const std::string& action, const std::string& path, DWORD code) {
  return EOSError(action, path, ErrnoOf(code), MessageOf(code));
}

std::wstring NativePath(const WideString& path) {
  WideString native = ReplaceChar(path, u'/', u'\\');
  if (native.size() >= ShortPathLimit && native.rfind(u"\\\\?\\", 0) != 0) {
    native = ReplaceChar(ExpandFileName(path), u'/', u'\\');
    if (native.rfind(u"\\\\", 0) == 0)
      native = u"\\\\?\\UNC\\" + native.substr(2);
    else
      native = u"\\\\?\\" + native;
  }
  return std::wstring(native.begin(), native.end());
}

} // namespace win32

} // namespace vorlune::platform
