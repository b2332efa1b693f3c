#include "tests/support/peers.h"

#include <array>
#include <cstdio>
#include <memory>
#include <sys/wait.h>

namespace vorlune::testing {

int RunCommand(const std::string& command, std::string* output) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe)
    return -1;
  std::array<char, 4096> buffer;
  std::string text;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
    text.append(buffer.data(), n);
  int status = pclose(pipe.release());
  if (output)
    *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string InteropScript(const std::string& name) {
  return std::string(VORLUNE_SOURCE_DIR) + "/tests/interop/" + name;
}

} // namespace vorlune::testing
