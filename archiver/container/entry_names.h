// The bytes of an entry's name field and the stored name they stand for.
#pragma once

#include "archiver/types.h"

#include <cstdint>
#include <span>
#include <string>

namespace vorlune {

// How a name is written into the name field of an entry that this archiver writes.
struct TEncodedName {
  std::string Bytes;
  bool Utf8 = false;             // the bytes are UTF-8: the entry's flag gets bit 11
  bool NeedsUnicodePath = false; // code-page bytes of a name beyond ASCII: Info-ZIP's
                                 // Unicode path field gives other tools the exact name
  bool BeyondAscii() const { return Utf8 || NeedsUnicodePath; }
};

// ASCII names as they are; others in UTF-8, which every current reader takes. With
// `codePageNames`, a name that the OEM code page (ANSI when not `oemFileNames`) holds goes in
// that page instead, for readers that know no UTF-8 flag.
TEncodedName EncodeEntryName(const WideString& name, bool oemFileNames, bool codePageNames);

// The name of a name field: UTF-8 when the general purpose flag has bit 11, or when a Unix
// host made the entry and the bytes are well-formed UTF-8 (Unix tools store the names as the
// system has them); otherwise the OEM code page (ANSI when not `oemFileNames`), every byte to
// its own character.
WideString DecodeEntryName(std::span<const std::uint8_t> bytes, bool oemFileNames,
                           std::uint16_t flag, std::uint16_t versionMadeBy);

} // namespace vorlune
