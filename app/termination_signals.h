// SIGTERM, SIGINT and SIGHUP as a request to quit in order: the running backup is cancelled
// and logged, the previous archive kept. A second signal ends the process at once.
#pragma once

#include <QObject>
#include <functional>

namespace vorlune::app {

// Calls `onSignal` on the event loop of `context` when one of the signals arrives.
void WatchTerminationSignals(QObject* context, std::function<void()> onSignal);

} // namespace vorlune::app
