#include "archiver/container/block_writer.h"

namespace vorlune {

bool WriteBlock(TArchiveContext& archiver, platform::TStream& output, const std::uint8_t* data,
                std::size_t count) {
  const std::int64_t position = output.Position();
  while (output.Write(data, static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count)) {
    bool cancel = false;
    archiver.DoDiskFull(0, archiver.FileName(), cancel);
    if (cancel) {
      archiver.CancelFlag() = true;
      return false;
    }
    output.SetPosition(position);
  }
  return true;
}

} // namespace vorlune
