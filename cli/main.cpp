// vzip, the command-line archiver: see cli/commands.h.
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "platform/console.h"
#include "platform/processor_cores.h"

#include <iostream>

int main(int argc, char** argv) {
  vorlune::platform::ShareHeapsAmongCores();
  vorlune::cli::InstallInterruptHandler();
  const vorlune::cli::TConsole console{std::cout,
                                       std::cerr,
                                       std::cin,
                                       vorlune::platform::IsTerminal(0),
                                       vorlune::platform::IsTerminal(2),
                                       vorlune::platform::TerminalWidth(2),
                                       0};
  return vorlune::cli::RunVzip(vorlune::platform::ProgramArguments(argc, argv), console);
}
