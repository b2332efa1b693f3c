#include "archiver/container/volume_io.h"

#include "archiver/container/volume_naming.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/filesystem.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vorlune {

namespace {

constexpr std::int64_t CopyBlock = 1000000;

} // namespace

TVolumeWriter::TVolumeWriter(TArchiveContext& archiver, platform::TStream& stream, bool buffered)
    : archiver_(archiver), stream_(stream),
      multiVolume_(archiver.SpanningMode() != smNone && &stream == archiver.ArchiveStream()) {
  if (buffered && multiVolume_)
    buffer_ = std::make_unique<platform::TMemoryStream>();
}

std::int64_t TVolumeWriter::Write(const void* data, std::int64_t count, std::int64_t reserve) {
  if (!MultiVolume())
    return Archive().Write(data, count);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::int64_t written = 0;
  while (written < count) {
    const std::int64_t room = Room();
    if (room < 0)
      break;
    const std::int64_t remaining = count - written;
    if (reserve == -1 || room >= reserve + remaining || VolumeEmpty()) {
      const std::int64_t n = std::min(room, remaining);
      written += buffer_ ? buffer_->Write(bytes + written, n) : Archive().Write(bytes + written, n);
    }
    if (written < count)
      NextVolume();
  }
  return written;
}

void TVolumeWriter::WriteOrFail(const void* data, std::int64_t count, std::int64_t reserve) {
  if (Write(data, count, reserve) == count)
    return;
  // A short write of a file notes why; a volume without room has none.
  const int error = platform::LastShortWriteError();
  const auto* file = dynamic_cast<const platform::TFileStream*>(&Archive());
  const WideString path = file ? file->FileName() : archiver_.FileName();
  throw EVZException(neWriteError, archiver_.Owner(),
                     TVZFailureReason::System(error ? error : ENOSPC, path));
}

bool TVolumeWriter::Copy(platform::TStream& source, std::int64_t count, std::int64_t reserve,
                         bool progress) {
  if (count < 0)
    count = source.Size() - source.Position();
  bool cancel = false;
  if (progress) {
    archiver_.DoCopyTempFileProgress(0.0, ppStart, cancel);
    if (cancel)
      return false;
  }
  std::vector<std::uint8_t> block(
      static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, CopyBlock)));
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t n = std::min(count - done, CopyBlock);
    source.ReadBuffer(block.data(), n);
    WriteOrFail(block.data(), n, reserve);
    done += n;
    if (progress) {
      archiver_.DoCopyTempFileProgress(
          100.0 * static_cast<double>(done) / static_cast<double>(count), ppProcess, cancel);
      if (cancel)
        return false;
    }
  }
  if (progress)
    archiver_.DoCopyTempFileProgress(100.0, ppEnd, cancel);
  return true;
}

void TVolumeWriter::KeepTogether(std::int64_t count) {
  if (MultiVolume() && Room() < count && !VolumeEmpty())
    NextVolume();
}

void TVolumeWriter::Flush() {
  if (!buffer_ || buffer_->Size() == 0)
    return;
  const auto& bytes = buffer_->Bytes();
  Archive().WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  buffer_->SetSize(0);
}

std::int32_t TVolumeWriter::Volume() const {
  return multiVolume_ ? std::max(archiver_.VolumeInfo().Number, 0) : 0;
}

std::int64_t TVolumeWriter::Position() {
  return Archive().Position() + Buffered();
}

std::int64_t TVolumeWriter::Room() {
  std::int64_t room = platform::DiskFree(archiver_.CurrentVolumeName()) - Buffered();
  const std::int64_t limit = VolumeSizeLimit(archiver_.VolumeInfo(), archiver_.SpanningOptions());
  if (limit > 0)
    room = std::min(room, limit - Archive().Size() - Buffered());
  return room;
}

bool TVolumeWriter::VolumeEmpty() {
  return Archive().Size() == 0 && Buffered() == 0;
}

void TVolumeWriter::NextVolume() {
  Flush();
  if (archiver_.SpanningMode() == smSpanning)
    Archive().Flush();
  TVZVolumeNumberInfo next = archiver_.VolumeInfo();
  next.SetNumber(next.Number + 1);
  archiver_.OpenVolumeFile(next);
}

TVolumeReader::TVolumeReader(TArchiveContext& archiver, std::uint32_t volume)
    : archiver_(archiver) {
  TVZVolumeNumberInfo request;
  request.LastNumber = archiver.VolumeInfo().LastNumber;
  request.SetNumber(static_cast<std::int32_t>(volume));
  if (volume == 0)
    request.SetFirst();
  archiver.OpenVolumeFile(request);
}

std::int64_t TVolumeReader::Read(void* buffer, std::int64_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::int64_t got = std::max<std::int64_t>(Current().Read(bytes, count), 0);
  while (got < count && NextVolume()) {
    const std::int64_t n = Current().Read(bytes + got, count - got);
    if (n <= 0)
      break;
    got += n;
  }
  return got;
}

std::int64_t TVolumeReader::Write(const void*, std::int64_t) {
  throw platform::EStreamError("Stream write error");
}

std::int64_t TVolumeReader::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  if (origin == platform::TSeekOrigin::soCurrent && offset > 0) {
    for (std::int64_t rest = Current().Size() - Current().Position(); offset > rest && rest >= 0;
         rest = Current().Size()) {
      if (!NextVolume())
        break;
      offset -= rest;
    }
  }
  return Current().Seek(offset, origin);
}

void TVolumeReader::SetSize(std::int64_t) {
  throw platform::EStreamError("Stream size error");
}

bool TVolumeReader::NextVolume() {
  if (archiver_.SpanningMode() == smNone)
    return false;
  TVZVolumeNumberInfo next = archiver_.VolumeInfo();
  if (next.LastNumber >= 0 && next.Number >= next.LastNumber)
    return false;
  next.SetNumber(next.Number + 1);
  archiver_.OpenVolumeFile(next);
  Current().SetPosition(0);
  return true;
}

} // namespace vorlune
