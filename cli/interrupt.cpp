#include "cli/interrupt.h"

#include <csignal>

namespace vorlune::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;

// Only an async-signal-safe store: everything else happens in the progress events.
extern "C" void OnInterrupt(int) {
  interrupted = 1;
}

} // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Reads and writes go on after the signal; the operation stops at its next progress event.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() {
  return interrupted != 0;
}

} // namespace vorlune::cli
