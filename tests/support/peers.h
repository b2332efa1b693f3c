// The independent ZIP tools that our archives are checked against.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vorlune::testing {

// Runs `command` through the shell; returns its exit status and, in `output`, what it wrote
// to standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);

#ifndef _WIN32
// Starts `program` with `args` in `dir`, its standard streams on /dev/null, and returns its
// process id at once.
pid_t StartProgram(const std::string& program, const std::string& dir,
                   const std::vector<std::string>& args);
#endif

// `text` quoted for the shell.
std::string ShellQuote(const std::string& text);

// A shell command that writes an archive of a.txt, b.bin and c.txt of the current directory
// into `out` as Python's zipfile writes one into a pipe: deflated, Zip64 data descriptors.
std::string PythonZip64IntoAPipe(const std::string& out);

// Where python helpers of the interop tests live.
std::string InteropScript(const std::string& name);

} // namespace vorlune::testing
