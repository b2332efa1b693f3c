// The local header of an entry as it stands in front of its data.
#pragma once

#include "archiver/container/dir_item.h"

#include <string>

namespace vorlune {

// The local header of `item` with `encodedName` (the name field's bytes): the item's
// version, flag, method, time, date, CRC-32 and sizes; the 16-byte Zip64 field exactly when
// the uncompressed size holds the marker; then the item's other extra fields in order.
void EncodeLocalEntry(const TDirItem& item, const std::string& encodedName, Bytes& out);

// Bytes the local header of `item` takes with a name field of `nameLength` bytes.
std::size_t LocalEntrySize(const TDirItem& item, std::size_t nameLength);

} // namespace vorlune
