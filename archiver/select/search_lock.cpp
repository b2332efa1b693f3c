#include "archiver/select/search_lock.h"

namespace vorlune {

std::recursive_mutex& SearchLock() {
  static std::recursive_mutex lock;
  return lock;
}

} // namespace vorlune
