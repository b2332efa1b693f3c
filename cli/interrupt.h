// Stopping vzip: SIGINT (Ctrl-C), SIGTERM and SIGHUP only raise a flag; the progress events of
// the running operation read it and cancel through the component, which rolls a batch back or
// removes a partly extracted file before the command ends with 128 + the signal's number.
#pragma once

namespace vorlune::cli {

// Installs the handlers for the rest of the process.
void InstallInterruptHandler();
// Whether one of the signals arrived since the handlers were installed.
bool InterruptRequested();
// The exit status of a command stopped by the signal that arrived, as shells report it.
int InterruptedStatus();

} // namespace vorlune::cli
