// The password of a vzip command: -p asks for it on the terminal (twice when adding),
// --password-file takes the first line of a file, and without either the environment
// variable VZIP_PASSWORD gives it. A password is never printed, neither in a prompt nor in
// a message.
#pragma once

#include "cli/commands.h"
#include "cli/options.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace vorlune::cli {

constexpr const char* PasswordVariable = "VZIP_PASSWORD";

// A password that could not be had: the two answers differ, one is empty, the file cannot
// be read or holds none.
class PasswordError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The password for `line`'s command; none when no source gives one (an empty VZIP_PASSWORD
// gives none). Raises UsageError when -p finds no terminal on standard input, and
// PasswordError.
std::optional<std::string> CommandPassword(const TCommandLine& line, const TConsole& console);

} // namespace vorlune::cli
