#include "cli/hidden_input.h"

#include "cli/interrupt.h"
#include "platform/console.h"

#include <istream>
#include <ostream>

namespace vorlune::cli {

bool ReadHiddenLine(std::istream& in, std::ostream& out, int fd, const std::string& prompt,
                    std::string& line) {
  // Echo off before the prompt: what is typed after it is never shown, nor discarded.
  const platform::TEchoOff echoOff(fd);
  out << prompt << std::flush;
  const bool answered = std::getline(in, line) && !InterruptRequested();
  if (echoOff.Active())
    out << "\n";
  return answered;
}

} // namespace vorlune::cli
