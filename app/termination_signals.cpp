#include "app/termination_signals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vorlune::app {

namespace {

int signalPipe[2] = {-1, -1};

// Only what is safe in a signal handler: one write, and the default action back for the
// next signal.
void OnTerminationSignal(int signal) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
  std::signal(signal, SIG_DFL);
}

} // namespace

void WatchTerminationSignals(QObject* context, std::function<void()> onSignal) {
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal] {
    char byte;
    while (read(signalPipe[0], &byte, 1) > 0) {
    }
    onSignal();
  });
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal ignored by whoever started the program (nohup, a background job) stays so.
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      continue;
    std::signal(signal, OnTerminationSignal);
  }
}

} // namespace vorlune::app
