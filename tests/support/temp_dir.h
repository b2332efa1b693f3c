// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include "platform/wide_string.h"

#include <string>

namespace vorlune::testing {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, with a trailing '/'.
  const std::string& Path() const { return path_; }
  // `name` below the directory, as UTF-8 and as a wide string.
  std::string File(const std::string& name) const { return path_ + name; }
  platform::WideString WideFile(const std::string& name) const;
  // Writes `content` to `name` below the directory and returns the full path.
  std::string Write(const std::string& name, const std::string& content) const;

private:
  std::string path_;
};

// Removes `path` with everything below it, read-only files too (Windows refuses to delete
// those).
void RemoveTree(const std::string& path);

// The whole content of a file.
std::string ReadFile(const std::string& path);

} // namespace vorlune::testing
