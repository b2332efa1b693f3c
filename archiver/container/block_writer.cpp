#include "archiver/container/block_writer.h"

#include "platform/exceptions.h"
#include "platform/file_stream.h"

#include <cerrno>

namespace vorlune {

namespace {

// The file that `output` writes; the archive's name for any other stream.
std::string OutputPath(TArchiveContext& archiver, platform::TStream& output) {
  const auto* file = dynamic_cast<const platform::TFileStream*>(&output);
  return platform::WideToUtf8(file ? file->FileName() : archiver.FileName());
}

} // namespace

bool WriteBlock(TArchiveContext& archiver, platform::TStream& output, const std::uint8_t* data,
                std::size_t count) {
  const std::int64_t position = output.Position();
  while (output.Write(data, static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count)) {
    const int error = platform::LastShortWriteError();
    bool cancel = false;
    archiver.DoDiskFull(0, archiver.FileName(), cancel);
    // Nobody chose to stop: the operation fails, and is undone, with the system's reason.
    if (cancel && !archiver.AsksOnDiskFull())
      throw platform::EOSError("Cannot write file", OutputPath(archiver, output),
                               error ? error : ENOSPC);
    if (cancel) {
      archiver.CancelFlag() = true;
      return false;
    }
    output.SetPosition(position);
  }
  return true;
}

} // namespace vorlune
