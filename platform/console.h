// The terminal a command-line program runs in: whether a stream is one, how wide it is, typing
// it does not show, and the user's interrupt (Ctrl-C, or a stop signal on POSIX systems).
#pragma once

namespace vorlune::platform {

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
// call comes in a signal handler or another thread: it may only set a flag.
void WatchInterrupts(void (*onInterrupt)(int signal));

} // namespace vorlune::platform
