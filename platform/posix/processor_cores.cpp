#include "platform/processor_cores.h"

#include <algorithm>
#include <malloc.h>
#include <sched.h>
#include <thread>

namespace vorlune::platform {

int AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void ShareHeapsAmongCores() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, AvailableCores());
#endif
}

} // namespace vorlune::platform
