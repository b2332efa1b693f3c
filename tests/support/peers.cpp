#include "tests/support/peers.h"

#include <array>
#include <cstdio>
#include <memory>

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
#ifdef _WIN32
  return status;
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

#ifndef _WIN32
pid_t StartProgram(const std::string& program, const std::string& dir,
                   const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    if (chdir(dir.c_str()) == 0)
      execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}
#endif

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string PythonZip64IntoAPipe(const std::string& out) {
  return "python3 -c 'import zipfile, sys\n"
         "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
         "  for n in (\"a.txt\", \"b.bin\", \"c.txt\"):\n"
         "    with open(n, \"rb\") as s, z.open(n, \"w\", force_zip64=True) as t:\n"
         "      t.write(s.read())' | cat >" +
         ShellQuote(out);
}

std::string InteropScript(const std::string& name) {
  return std::string(VORLUNE_SOURCE_DIR) + "/tests/interop/" + name;
}

} // namespace vorlune::testing
