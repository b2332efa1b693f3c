// Enumerations of the archiver, with their ordinals from 0 in declaration order.
#pragma once

#include "platform/wide_string.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorlune {

using platform::WideString;
using TWideStrings = std::vector<WideString>;

enum TVZProcessOperation {
  poAdd,
  poMove,
  poDelete,
  poUpdate,
  poExtract,
  poTest,
  poRename,
  poChangeAttr,
  poChangeComment,
  poMakeSFX
};

enum TVZProgressPhase { ppStart, ppProcess, ppEnd };

enum TVZAction { fxaRetry, fxaIgnore, fxaAbort };

enum TVZCompressionLevel { clNone, clFastest, clNormal, clMax };

enum TVZStorePathMode { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };

enum TVZOverwriteMode { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };

enum TVZFileShareMode {
  smShareCompat,
  smShareExclusive,
  smShareDenyWrite,
  smShareDenyRead,
  smShareDenyNone
};

enum TVZSpanningMode { smNone, smSpanning, smSplitting };

enum TVZVolumeSize {
  vsAutoDetect,
  vsCustom,
  vs1_44MB,
  vs100MB,
  vs200MB,
  vs250MB,
  vs600MB,
  vs650MB,
  vs700MB,
  vs4700MB
};

enum TZip64Mode { zmDisabled, zmAuto, zmAlways };

enum TVZCryptoAlgorithm { caPkzipClassic, caAES_128, caAES_192, caAES_256 };

// What opening an archive does with the journal of an interrupted update found beside it
// (our extension).
enum TVZJournalAction {
  jaAuto,     // rolls back an archive that is not complete; keeps a complete one, journal gone
  jaRollBack, // rolls back whatever the archive holds
  jaDiscard,  // removes what has the journal's name and keeps the archive as it is
};

// The sharing bits of a file-open mode for each share mode.
constexpr std::uint16_t ShareModeBits(TVZFileShareMode mode) {
  return static_cast<std::uint16_t>(mode * 0x10);
}

// Open modes of the archive: 0xFFFF creates; others are Windows file-open modes.
constexpr std::uint16_t OpenModeCreate = 0xFFFF;
constexpr std::uint16_t OpenModeUpdate = 0x22;   // read and write, others may only read
constexpr std::uint16_t OpenModeReadOnly = 0x40; // read, others may do anything
constexpr std::uint16_t OpenModeReopen = 0x42;   // read and write, others may do anything

} // namespace vorlune
