// What the fuzz targets share: a per-process work path, an input opened as an archive file,
// and every entry test-extracted to nowhere.
#pragma once

#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/select/entry_decompressor.h"
#include "platform/file_stream.h"

#include <algorithm>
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

// Takes every byte and keeps none, so that an entry's output costs no memory.
class TNullStream : public platform::TStream {
public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    position_ += count;
    size_ = std::max(size_, position_);
    return count;
  }
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override {
    position_ = origin == platform::TSeekOrigin::soBeginning ? offset
                : origin == platform::TSeekOrigin::soCurrent ? position_ + offset
                                                             : size_ + offset;
    return position_;
  }
  void SetSize(std::int64_t size) override { size_ = size; }

private:
  std::int64_t position_ = 0;
  std::int64_t size_ = 0;
};

// Test-extracts every entry of the open archive; no entry may give more than it declares.
inline void ExtractToNothing(TVZArchiver& archiver) {
  TExtractionProgress progress;
  TEntryDecompressor decompressor(archiver, progress);
  for (std::int32_t i = 0; i < archiver.DirManager()->Items.Count(); ++i) {
    TNullStream output;
    try {
      decompressor.ExtractEntryToStream(i, output);
    } catch (const platform::Exception&) {
    }
    if (static_cast<std::uint64_t>(output.Size()) >
        archiver.DirManager()->Items.ItemAt(i).UncompressedSize())
      __builtin_trap();
  }
}

} // namespace vorlune::fuzzing
