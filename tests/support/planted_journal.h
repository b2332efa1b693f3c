// Journal records as an updater would leave them, for files planted at a journal's name.
#pragma once

#include <cstdint>
#include <string>

namespace vorlune::testing {

// A whole journal record of `version` (1 or 2) for an update from offset 0 of the archive
// with the given device and file number, holding `tail` as the bytes to put back: nothing in
// front of offset 0 is kept, so nothing there tells another archive from the one named.
std::string JournalRecord(int version, std::uint64_t device, std::uint64_t fileNumber,
                          const std::string& tail);

} // namespace vorlune::testing
