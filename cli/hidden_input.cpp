#include "cli/hidden_input.h"

#include "cli/interrupt.h"

#include <istream>
#include <ostream>
#include <termios.h>
#include <unistd.h>

namespace vorlune::cli {

namespace {

// Turns the echo of a terminal off for its lifetime.
class TEchoOff {
public:
  explicit TEchoOff(int fd) : fd_(fd) {
    if (fd_ < 0 || !isatty(fd_) || tcgetattr(fd_, &saved_) != 0) {
      fd_ = -1;
      return;
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd_, TCSAFLUSH, &quiet);
  }
  ~TEchoOff() {
    if (fd_ >= 0)
      tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;
  bool Active() const { return fd_ >= 0; }

private:
  int fd_;
  termios saved_{};
};

} // namespace

bool ReadHiddenLine(std::istream& in, std::ostream& out, int fd, const std::string& prompt,
                    std::string& line) {
  // Echo off before the prompt: what is typed after it is never shown, nor discarded.
  TEchoOff echoOff(fd);
  out << prompt << std::flush;
  const bool answered = std::getline(in, line) && !InterruptRequested();
  if (echoOff.Active())
    out << "\n";
  return answered;
}

} // namespace vorlune::cli
