#include "cli/interrupt.h"

#include "platform/console.h"

#include <csignal>

namespace vorlune::cli {

namespace {

volatile std::sig_atomic_t interruptingSignal = 0;

// Only async-signal-safe calls: the operation stops at its next progress event. A second
// signal ends the process at once, for a command that waits where no event comes (a prompt).
extern "C" void OnInterrupt(int signal) {
  if (interruptingSignal != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  interruptingSignal = signal;
}

} // namespace

void InstallInterruptHandler() {
  platform::WatchInterrupts(OnInterrupt);
}

bool InterruptRequested() {
  return interruptingSignal != 0;
}

int InterruptedStatus() {
  return 128 + interruptingSignal;
}

} // namespace vorlune::cli
