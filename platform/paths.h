// Path strings: splitting and joining with the native separator '/'.
#pragma once

#include "platform/wide_string.h"

namespace vorlune::platform {

constexpr char16_t PathDelim = u'/';

// Everything up to and including the last separator ("" when there is none).
WideString ExtractFilePath(std::u16string_view path);
// Everything after the last separator.
WideString ExtractFileName(std::u16string_view path);
// The extension of the name part, with its dot ("" when there is none).
WideString ExtractFileExt(std::u16string_view path);
// `path` with its extension replaced by `extension` (which carries its dot).
WideString ChangeFileExt(std::u16string_view path, std::u16string_view extension);
WideString IncludeTrailingPathDelimiter(std::u16string_view path);
WideString ExcludeTrailingPathDelimiter(std::u16string_view path);
// A path that starts at a root (see RootLength): on Windows "/data" is not one, it lies on
// the drive of the directory it is taken against.
bool IsAbsolutePath(std::u16string_view path);
// How many characters of `path` name its root: "/" on POSIX systems; on Windows a drive
// ("C:/", or "C:" alone), a share ("//server/share/") or the long form ("//?/C:/",
// "//?/UNC/server/share/"); 0 for a relative path.
std::size_t RootLength(std::u16string_view path);
// `path` made absolute against `base` (the current directory when empty), with "." and ".."
// steps and doubled separators folded. Links are not resolved.
WideString ExpandFileName(std::u16string_view path, std::u16string_view base = {});
// The full path of the running program.
std::string ExecutablePath();

} // namespace vorlune::platform
