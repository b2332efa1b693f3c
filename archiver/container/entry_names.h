// The bytes of an entry's name field and the stored name they stand for.
#pragma once

#include "archiver/types.h"

#include <cstdint>
#include <span>
#include <string>

namespace vorlune {

// The name in the ANSI code page, then converted to the OEM code page when `oemFileNames`.
// `exact`, when given, tells whether decoding the bytes gives the name back unchanged.
std::string EncodeEntryName(const WideString& name, bool oemFileNames, bool* exact = nullptr);

// The name of a name field: UTF-8 when the general purpose flag has bit 11, or when a Unix
// host made the entry and the bytes are well-formed UTF-8 (Unix tools store the names as the
// system has them); otherwise the bytes go from OEM to ANSI when `oemFileNames`, then from
// ANSI to UTF-16.
WideString DecodeEntryName(std::span<const std::uint8_t> bytes, bool oemFileNames,
                           std::uint16_t flag, std::uint16_t versionMadeBy);

} // namespace vorlune
