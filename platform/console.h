// What a command-line program gets from where it runs: its arguments and environment in
// UTF-8, and its terminal: whether a stream is one, how wide it is, typing it does not show,
// and the user's interrupt (Ctrl-C, or a stop signal on POSIX systems).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlune::platform {

// The arguments after the program's name, in UTF-8. On Windows they are read from the wide
// command line: the C runtime's `argv` holds them in the ANSI code page.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// The environment variable `name` in UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

// Whether the C runtime's descriptor `fd` (0 input, 2 error) is a terminal or a console.
bool IsTerminal(int fd);
// Columns of the terminal behind `fd`; 80 when it is none or does not say.
int TerminalWidth(int fd);

// Turns the echo of the terminal behind `fd` off for its lifetime; does nothing when `fd` is
// no terminal (or -1).
class TEchoOff {
public:
  explicit TEchoOff(int fd);
  ~TEchoOff();
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

  bool Active() const { return active_; }

private:
  int fd_;
  bool active_ = false;
  unsigned long saved_ = 0; // the terminal's flags or the console's mode before
};

// Calls `onInterrupt` with the signal's number (SIGINT for Ctrl-C) when the user or the
// system asks the program to stop: SIGINT, SIGTERM and SIGHUP on POSIX systems, except those
// ignored by whoever started it; Ctrl-C, Ctrl-Break and closing the console on Windows. The
// call comes in a signal handler or another thread: it may only set a flag, or end the
// process at once.
void WatchInterrupts(void (*onInterrupt)(int signal));

} // namespace vorlune::platform
