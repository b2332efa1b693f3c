// Names and size limits of the volumes of a split or spanned archive.
#pragma once

#include "archiver/container/volume_number_info.h"
#include "archiver/options.h"
#include "archiver/types.h"

#include <cstdint>

namespace vorlune {

struct TVolumeNaming {
  TVZSpanningMode Mode = smNone;
  bool AdvancedNaming = false;
  // The archive has a self-extractor stub, or its name has an ".exe" extension.
  bool StubArchive = false;
};

// Volume `number` (zero-based, -1 for the last) of the archive `name`:
//   split, plain naming:    data.z01, data.z02 ... data.zip
//   split, advanced naming: data_001.zip, data_002.zip ... data.zip
//   spanned:                data.zip on every disk, or data_001.zip ... with advanced naming
// With `check`, a missing name gives way to an existing file whose name differs only in
// letter case, and on a spanned archive then to the other naming's name when that exists.
WideString VolumeFileName(const WideString& name, std::int32_t number, bool check,
                          const TVolumeNaming& naming);

// Bytes a volume may take; -1 for no limit (the medium decides).
std::int64_t VolumeSizeLimit(const TVZVolumeNumberInfo& volume, const TVZSpanningOptions& options);

} // namespace vorlune
