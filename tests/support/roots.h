// Absolute paths in test tables are written from "/": on Windows they start at a drive.
#pragma once

#include "platform/wide_string.h"

#include <string>

namespace vorlune::testing {

#ifdef _WIN32
inline const std::string Root = "C:/";
#else
inline const std::string Root = "/";
#endif

// `path` with a leading '/' standing for the root; a share ("//server/...") stays as it is.
inline std::string Rooted(const std::string& path) {
  return path.starts_with('/') && !path.starts_with("//") ? Root + path.substr(1) : path;
}
inline platform::WideString Rooted(const platform::WideString& path) {
  return platform::Utf8ToWide(Rooted(platform::WideToUtf8(path)));
}

} // namespace vorlune::testing
