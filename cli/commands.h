// vzip's commands: a (add), x (extract), l (list), t (test), d (delete), rn (rename), the
// help and the version.
//
// Exit status: 0 all done; 1 done with entries skipped or failed (each listed on the error
// stream); 2 an error stopped the command (its message on the error stream); 3 wrong usage;
// InterruptedStatus() after SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vorlune::cli {

constexpr int StatusDone = 0;
constexpr int StatusProblems = 1;
constexpr int StatusError = 2;
constexpr int StatusUsage = 3;

// Where a command talks to, and what kind of streams these are.
struct TConsole {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  bool inIsTerminal = false;  // prompts ask on the terminal
  bool errIsTerminal = false; // the progress line is drawn
  int width = 80;             // columns of the terminal behind `err`
  int inFd = -1;              // the descriptor behind `in`, for password echo
};

// Parses `args` (the arguments after the program name), runs the command and returns the
// exit status. Installs the prompt service the command line asks for (-y, or the terminal)
// for the command's duration.
int RunVzip(const std::vector<std::string>& args, const TConsole& console);

} // namespace vorlune::cli
