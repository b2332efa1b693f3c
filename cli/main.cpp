// vzip, the command-line archiver: see cli/commands.h.
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "platform/console.h"
#include "platform/processor_cores.h"

#include <iostream>
#include <malloc.h>

int main(int argc, char** argv) {
  // Each thread would otherwise get a C-library heap of its own that keeps the chunk buffers
  // it freed: with more threads than cores, memory grows and nothing runs faster.
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, vorlune::platform::AvailableCores());
#endif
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
