// Typing that the terminal does not show, for passwords.
#pragma once

#include <iosfwd>
#include <string>

namespace vorlune::cli {

// Turns the echo of terminal `fd` off (nothing when `fd` is no terminal, or -1), shows
// `prompt` on `out`, reads one line from `in` and turns the echo back on. False at the end
// of the input or after Ctrl-C.
bool ReadHiddenLine(std::istream& in, std::ostream& out, int fd, const std::string& prompt,
                    std::string& line);

} // namespace vorlune::cli
