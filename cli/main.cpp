// vzip, the command-line archiver: see cli/commands.h.
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "platform/processor_cores.h"

#include <iostream>
#include <malloc.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int TerminalWidth(int fd) {
  winsize size{};
  return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

} // namespace

int main(int argc, char** argv) {
  // Each thread would otherwise get a C-library heap of its own that keeps the chunk buffers
  // it freed: with more threads than cores, memory grows and nothing runs faster.
  mallopt(M_ARENA_MAX, vorlune::platform::AvailableCores());
  vorlune::cli::InstallInterruptHandler();
  const vorlune::cli::TConsole console{std::cout,
                                       std::cerr,
                                       std::cin,
                                       isatty(STDIN_FILENO) == 1,
                                       isatty(STDERR_FILENO) == 1,
                                       TerminalWidth(STDERR_FILENO),
                                       STDIN_FILENO};
  return vorlune::cli::RunVzip({argv + 1, argv + argc}, console);
}
