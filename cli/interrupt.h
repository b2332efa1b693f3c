// Ctrl-C for vzip: SIGINT only raises a flag; the progress events of the running operation
// read it and cancel through the component, which rolls a batch back or removes a partial
// file before the command ends with status 130.
#pragma once

namespace vorlune::cli {

// Exit status of a command stopped by SIGINT, as shells report it.
constexpr int InterruptedStatus = 130;

// Installs the SIGINT handler for the rest of the process.
void InstallInterruptHandler();
// Whether SIGINT arrived since the handler was installed.
bool InterruptRequested();

} // namespace vorlune::cli
