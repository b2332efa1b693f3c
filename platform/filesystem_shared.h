// What the file system sources of the two systems share, and what each gives the shared part.
#pragma once

#include "platform/wide_string.h"

#include <cstdint>
#include <string_view>

namespace vorlune::platform {

bool IsDotOrDotDot(std::u16string_view name);
// Whether `name` matches the mask `lowerPattern`, already lower-cased, as an enumeration
// matches: '*' takes any run, '?' one unit, "*.*" every name.
bool NameMatches(std::u16string_view name, const WideString& lowerPattern);
// The permission bits of Unix `mode` with the Windows `attributes` applied: read-only clears
// every write permission, its absence gives the owner's back.
std::uint32_t ModeWithAttributes(std::uint32_t mode, std::uint32_t attributes);
// Six random letters and digits, for a unique name.
WideString RandomSuffix();

// The system's own answers behind IsRemovableDrive, IsFloppyDrive and DiskFree, which tests
// replace through the probes.
bool SystemIsRemovableDrive(const WideString& path);
bool SystemIsFloppyDrive(const WideString& path);
std::int64_t SystemDiskFree(const WideString& path);

} // namespace vorlune::platform
