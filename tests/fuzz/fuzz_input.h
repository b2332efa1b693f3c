// What the fuzz targets share: a per-process work path, and an input opened as an archive
// file.
#pragma once

#include "archiver/archiver.h"
#include "platform/file_stream.h"

#include <cstdint>
#include <string>
#include <unistd.h>

namespace vorlune::fuzzing {

// A path under /tmp that belongs to this process.
inline std::string WorkPath(const char* suffix) {
  return "/tmp/vorlune-fuzz-" + std::to_string(getpid()) + suffix;
}

// Writes the input to this process's archive file and opens it read-only; false when it
// does not open as an archive (an archive or platform error, as it should be).
inline bool OpenInputFile(TVZArchiver& archiver, const std::uint8_t* data, std::size_t size) {
  const std::string path = WorkPath(".zip");
  {
    platform::TFileStream file(platform::Utf8ToWide(path), platform::fmCreate);
    file.WriteBuffer(data, static_cast<std::int64_t>(size));
  }
  archiver.SetFileName(platform::Utf8ToWide(path));
  try {
    archiver.OpenArchive(OpenModeReadOnly);
  } catch (const platform::Exception&) {
    return false;
  }
  return true;
}

} // namespace vorlune::fuzzing
