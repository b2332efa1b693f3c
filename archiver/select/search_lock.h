// The one lock of the engine.
#pragma once

#include <mutex>

namespace vorlune {

// Held for the whole of a disk search and of an extraction loop, so that these run one at a
// time across all components of the process. Re-entrant on one thread.
std::recursive_mutex& SearchLock();

} // namespace vorlune
