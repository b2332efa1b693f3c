#include "platform/child_process.h"

#include <csignal>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace vorlune::platform {

void EndWithParent() {
#if defined(__linux__)
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
}

} // namespace vorlune::platform
