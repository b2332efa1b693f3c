// A catalogue item as it stands in the central directory: the 46-byte header, the name,
// the extra fields and the comment.
#pragma once

#include "archiver/container/dir_item.h"
#include "platform/stream.h"

#include <span>

namespace vorlune {

// Reads the central header at the stream's position into a new item: the encryption
// algorithm, actual method, name, extra fields, Zip64 values and comment. Raises
// EVZException 35 when the stream ends inside the record or the record is not a central header.
TDirItem ReadCentralEntry(platform::TStream& stream, bool oemFileNames);

// Takes the item's name from the name field's bytes and interprets its extra fields, which
// the item already holds: the Zip64 values that the header marks, the Unicode names, the
// extended timestamp and the AES field. A "NUCX" name wins over Info-ZIP's Unicode path,
// which wins over the flag's UTF-8 bit and the code pages.
void InterpretEntryFields(TDirItem& item, std::span<const std::uint8_t> nameBytes,
                          bool oemFileNames);

// The bytes of the item's name field: those it was read with, else the name encoded.
std::string NameFieldOf(const TDirItem& item, bool oemFileNames);

// Forgets name-field bytes that the name gives back: its ASCII characters one for one. A
// large catalogue would otherwise hold most names twice.
void DropNameBytesThatRepeatTheName(TDirItem& item);

// The central header of the item with its name, a fresh Zip64 field when the header holds
// markers, the item's other extra fields and its comment. Stores the recomputed name and
// extra field lengths in the item's header.
void EncodeCentralEntry(TDirItem& item, bool oemFileNames, Bytes& out);

// The markers that a header holds.
TZip64Markers MarkersOf(const TCentralDirHeader& header);

} // namespace vorlune
