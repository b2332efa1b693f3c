#include "cli/password_source.h"

#include "cli/hidden_input.h"
#include "platform/console.h"

#include <fstream>
#include <ostream>

namespace vorlune::cli {

namespace {

std::string AskOnTerminal(const TCommandLine& line, const TConsole& console) {
  if (!console.inIsTerminal)
    throw UsageError("-p needs a terminal on standard input; use --password-file or " +
                     std::string(PasswordVariable));
  std::string password;
  if (!ReadHiddenLine(console.in, console.err, console.inFd, "Enter password: ", password))
    throw PasswordError("no password given");
  if (line.Command == TCommand::Add) {
    std::string again;
    if (!ReadHiddenLine(console.in, console.err, console.inFd, "Repeat password: ", again) ||
        again != password)
      throw PasswordError("the passwords do not match");
  }
  return password;
}

std::string ReadPasswordFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string password;
  if (!file || !std::getline(file, password))
    throw PasswordError("cannot read the password file " + path);
  if (password.ends_with('\r'))
    password.pop_back();
  return password;
}

} // namespace

std::optional<std::string> CommandPassword(const TCommandLine& line, const TConsole& console) {
  std::string password;
  if (line.AskPassword) {
    password = AskOnTerminal(line, console);
  } else if (!line.PasswordFile.empty()) {
    password = ReadPasswordFile(line.PasswordFile);
  } else {
    const std::optional<std::string> variable = platform::EnvironmentVariable(PasswordVariable);
    if (!variable || variable->empty())
      return std::nullopt;
    return variable;
  }
  if (password.empty())
    throw PasswordError("empty password");
  return password;
}

} // namespace vorlune::cli
