#include "cli/interrupt.h"

#include <csignal>
#include <initializer_list>

namespace vorlune::cli {

namespace {

volatile std::sig_atomic_t interruptingSignal = 0;

// Only an async-signal-safe store: everything else happens in the progress events.
extern "C" void OnInterrupt(int signal) {
  interruptingSignal = signal;
}

} // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Reads and writes go on after the signal; the operation stops at its next progress event.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
}

bool InterruptRequested() {
  return interruptingSignal != 0;
}

int InterruptedStatus() {
  return 128 + interruptingSignal;
}

} // namespace vorlune::cli
