// The Windows API for the platform's own Windows sources, without the macros that would
// rename the platform's functions (DeleteFile, ReplaceFile, SetFileAttributes...), and the
// translation of its error codes.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateDirectory
#undef DeleteFile
#undef GetCurrentDirectory
#undef RemoveDirectory
#undef ReplaceFile
#undef SetCurrentDirectory
#undef SetFileAttributes

#include "platform/exceptions.h"
#include "platform/wide_string.h"

#include <string>

namespace vorlune::platform::win32 {

// ERROR_DIRECTORY_NOT_SUPPORTED, which mingw's headers lack: a directory opened as a file.
constexpr DWORD ErrorDirectoryNotSupported = 336;

// `text` as the wide characters of the Windows API, and back.
inline const wchar_t* Wide(const WideString& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline WideString FromWide(const wchar_t* text) {
  return WideString(reinterpret_cast<const char16_t*>(text));
}

// The errno value that stands for a Windows error code, so that callers that tell a full
// disk or a refused directory from other failures work on both systems.
int ErrnoOf(DWORD code);
// The system's text for a Windows error code, on one line.
std::string MessageOf(DWORD code);
// EOSError for the failed `action` on `path` with the Windows error `code` (GetLastError()
// by default).
EOSError Failure(const std::string& action, const std::string& path, DWORD code = GetLastError());

// A path as the wide-character calls take it: separators made backslashes and, when it is
// too long for the old limit, the "\\?\" (or "\\?\UNC\") form of its absolute path.
std::wstring NativePath(const WideString& path);

} // namespace vorlune::platform::win32
