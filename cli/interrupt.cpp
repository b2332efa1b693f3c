#include "cli/interrupt.h"

#include <csignal>
#include <initializer_list>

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
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Reads and writes go on after the signal; the operation stops at its next progress event.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    // A signal ignored by whoever started vzip (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
      continue;
    sigaction(signal, &action, nullptr);
  }
}

bool InterruptRequested() {
  return interruptingSignal != 0;
}

int InterruptedStatus() {
  return 128 + interruptingSignal;
}

} // namespace vorlune::cli
