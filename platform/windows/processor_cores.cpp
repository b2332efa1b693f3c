#include "platform/processor_cores.h"

#include "platform/windows/win32.h"

#include <algorithm>
#include <bit>
#include <thread>

namespace vorlune::platform {

int AvailableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return std::max(1, std::popcount(static_cast<unsigned long long>(process)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The process heap is one for all threads.
void ShareHeapsAmongCores() {}

} // namespace vorlune::platform
