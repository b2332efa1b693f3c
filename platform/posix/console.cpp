#include "platform/console.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vorlune::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

int TerminalWidth(int fd) {
  winsize size{};
  return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

TEchoOff::TEchoOff(int fd) : fd_(fd) {
  termios saved{};
  if (fd_ < 0 || !isatty(fd_) || tcgetattr(fd_, &saved) != 0)
    return;
  saved_ = saved.c_lflag;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
}

TEchoOff::~TEchoOff() {
  termios current{};
  if (!active_ || tcgetattr(fd_, &current) != 0)
    return;
  current.c_lflag = static_cast<tcflag_t>(saved_);
  tcsetattr(fd_, TCSAFLUSH, &current);
}

void WatchInterrupts(void (*onInterrupt)(int signal)) {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // Reads and writes go on after the signal; the operation stops at its next progress event.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    // A signal ignored by whoever started the program (nohup, a background job) stays so.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
      continue;
    sigaction(signal, &action, nullptr);
  }
}

} // namespace vorlune::platform
