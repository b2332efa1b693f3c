#include "tests/support/planted_journal.h"

#include <zlib.h>

namespace vorlune::testing {

std::string JournalRecord(int version, std::uint64_t device, std::uint64_t fileNumber,
                          const std::string& tail) {
  std::string record = version == 1 ? "VZJOURN1" : "VZJOURN2";
  auto put = [&](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
      record += static_cast<char>(value >> (8 * i));
  };
  put(tail.size(), 8); // the archive's length before the update
  put(0, 8);           // the offset the update changed it from
  put(0, 4);           // the checksums of the bytes kept in front of it: none
  put(0, 4);
  if (version == 1) {
    put(0, 8);
  } else {
    put(device, 8);
    put(fileNumber, 8);
    put(0, 8); // no stub
  }
  record += tail;
  put(crc32(0, reinterpret_cast<const Bytef*>(record.data()), static_cast<uInt>(record.size())), 4);
  return record + "JEND";
}

} // namespace vorlune::testing
