// The independent ZIP tools that our archives are checked against.
#pragma once

#include <string>

namespace vorlune::testing {

// Runs `command` through the shell; returns its exit status and, in `output`, what it wrote
// to standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);

// `text` quoted for the shell.
std::string ShellQuote(const std::string& text);

// Where python helpers of the interop tests live.
std::string InteropScript(const std::string& name);

} // namespace vorlune::testing
