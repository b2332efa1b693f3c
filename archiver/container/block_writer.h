// Writing a block of entry data, with the disk-full question on a short write.
#pragma once

#include "archiver/container/archive_context.h"
#include "platform/stream.h"

#include <cstdint>

namespace vorlune {

// Writes `count` bytes at the output's position. A short write raises OnDiskFull and is
// retried at the same position until it succeeds; a Cancel sets the archiver's
// CancelRequested and gives false. With nobody to answer OnDiskFull (AsksOnDiskFull), the
// write fails instead: EOSError with the output's path and the system's reason ("No space
// left on device", "File too large"), after the event.
bool WriteBlock(TArchiveContext& archiver, platform::TStream& output, const std::uint8_t* data,
                std::size_t count);

} // namespace vorlune
