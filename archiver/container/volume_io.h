// Writing and reading bytes that cross from one volume of a split or spanned archive to the
// next. Without a multi-volume mode everything goes straight to the archive stream.
#pragma once

#include "archiver/container/archive_context.h"
#include "platform/memory_stream.h"
#include "platform/stream.h"

#include <cstdint>
#include <memory>

namespace vorlune {

class TVolumeWriter {
public:
  // Writes to `stream`. When that is the archive stream of a split or spanned archive, the
  // writes go on through the archiver's archive stream, which changes as volumes fill; with
  // `buffered`, a volume's bytes are then collected in memory and written when it is full or
  // at Flush, so that a floppy is written in one go.
  TVolumeWriter(TArchiveContext& archiver, platform::TStream& stream, bool buffered);
  TVolumeWriter(const TVolumeWriter&) = delete;
  TVolumeWriter& operator=(const TVolumeWriter&) = delete;

  // Writes `count` bytes and returns how many were written: fewer only when the medium
  // reports no room at all. With `reserve` -1 the bytes may straddle volumes; with 0 or more
  // they start on a volume with room for them and `reserve` bytes more, so that a record
  // stays whole (on an empty volume too small for it, they straddle all the same). A full
  // volume is followed by the next one, asked for through the volume events (45 on cancel).
  std::int64_t Write(const void* data, std::int64_t count, std::int64_t reserve);
  // Write, raising 46 when fewer bytes were written.
  void WriteOrFail(const void* data, std::int64_t count, std::int64_t reserve);
  // Copies `count` bytes of `source` from its position (-1: up to its end) in blocks of
  // 1,000,000 bytes, with OnCopyTempFileProgress when `progress` is set. False when a
  // progress handler cancelled; raises as WriteOrFail.
  bool Copy(platform::TStream& source, std::int64_t count, std::int64_t reserve, bool progress);
  // Moves on to the next volume unless the current one has room for `count` bytes.
  void KeepTogether(std::int64_t count);
  // Writes what the buffer holds to the volume.
  void Flush();

  // The writes go over the volumes of a split or spanned archive.
  bool MultiVolume() const { return multiVolume_; }
  // The zero-based number of the volume that the next byte goes to, and its position there.
  std::int32_t Volume() const;
  std::int64_t Position();

private:
  platform::TStream& Archive() const { return multiVolume_ ? *archiver_.ArchiveStream() : stream_; }
  std::int64_t Buffered() const { return buffer_ ? buffer_->Size() : 0; }
  // Bytes the current volume can still take: the free space of its disk, within its limit.
  std::int64_t Room();
  bool VolumeEmpty();
  void NextVolume();

  TArchiveContext& archiver_;
  platform::TStream& stream_;
  bool multiVolume_;
  std::unique_ptr<platform::TMemoryStream> buffer_;
};

// An entry's stored bytes as one stream over the volumes: reads and forward moves go on at
// the start of the following volume where the current one ends (never past the last).
// Positions are those within the current volume. Without a multi-volume mode it is the
// archive stream itself.
class TVolumeReader : public platform::TStream {
public:
  // Makes the zero-based volume `volume` the archive stream (asking for it through the volume
  // events, 45 on cancel).
  TVolumeReader(TArchiveContext& archiver, std::uint32_t volume);

  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Raises EStreamError: the archive is read here, never written.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;
  std::int64_t Size() override { return Current().Size(); }
  // Raises EStreamError, as Write.
  void SetSize(std::int64_t size) override;

private:
  platform::TStream& Current() const { return *archiver_.ArchiveStream(); }
  // Opens the volume after the current one at its start; false when it was the last.
  bool NextVolume();

  TArchiveContext& archiver_;
};

} // namespace vorlune
