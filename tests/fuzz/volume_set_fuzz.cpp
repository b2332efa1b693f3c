// Writes arbitrary bytes as the volumes of a split archive and opens and test-extracts the
// set. The input is a run of volumes, each a little-endian 32-bit length and that many bytes;
// what is left after at most seven of them is the last volume, data.zip.
#include "archiver/archiver.h"
#include "archiver/container/volume_naming.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace vorlune;

constexpr std::size_t MaxVolumes = 8;

struct TVolume {
  const std::uint8_t* data;
  std::size_t size;
};

std::vector<TVolume> SplitInput(const std::uint8_t* data, std::size_t size) {
  std::vector<TVolume> volumes;
  while (volumes.size() + 1 < MaxVolumes && size >= 4) {
    const std::size_t length =
        data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::size_t>(data[3]) << 24;
    if (length > size - 4)
      break;
    volumes.push_back({data + 4, length});
    data += 4 + length;
    size -= 4 + length;
  }
  volumes.push_back({data, size});
  return volumes;
}

void WriteFile(const WideString& path, const TVolume& volume) {
  platform::TFileStream file(path, platform::fmCreate);
  file.WriteBuffer(volume.data, static_cast<std::int64_t>(volume.size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string directory = fuzzing::WorkPath("-set");
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  const WideString archive = platform::Utf8ToWide(directory + "/data.zip");
  const std::vector<TVolume> volumes = SplitInput(data, size);
  TVolumeNaming naming;
  naming.Mode = smSplitting;
  for (std::size_t i = 0; i + 1 < volumes.size(); ++i)
    WriteFile(VolumeFileName(archive, static_cast<std::int32_t>(i), false, naming), volumes[i]);
  WriteFile(archive, volumes.back());

  TVZArchiver archiver;
  archiver.SetFileName(archive);
  // A volume that is not there is given up at once.
  archiver.OnRequestFirstVolume = [](TVZBaseArchiver*, WideString&, bool& cancel) {
    cancel = true;
  };
  archiver.OnRequestLastVolume = archiver.OnRequestFirstVolume;
  archiver.OnRequestMiddleVolume = [](TVZBaseArchiver*, std::int32_t, WideString&, bool& cancel) {
    cancel = true;
  };
  try {
    archiver.OpenArchive(OpenModeReadOnly);
    fuzzing::ExtractToNothing(archiver);
  } catch (const platform::Exception&) {
  }
  std::filesystem::remove_all(directory);
  return 0;
}
