#include "platform/console.h"

#include "platform/windows/win32.h"

#include <csignal>
#include <cstdlib>
#include <io.h>
#include <shellapi.h>

namespace vorlune::platform {

namespace {

HANDLE HandleOf(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

void (*interruptHandler)(int) = nullptr;

// Runs on a thread of its own. After Ctrl-C the process goes on until the operation stops at
// its next progress event. After a closed console, a logoff or a shutdown the system ends the
// process as soon as this returns: it waits instead, so that the operation undoes its work
// and the program ends itself (the system's grace time still bounds the wait).
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (!interruptHandler)
    return FALSE;
  const bool ending =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  interruptHandler(ending ? SIGTERM : SIGINT);
  if (ending)
    Sleep(INFINITE);
  return TRUE;
}

} // namespace

std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i)
    arguments.push_back(WideToUtf8(win32::FromWide(wide[i])));
  LocalFree(wide);
  return arguments;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const wchar_t* value = _wgetenv(win32::Wide(Utf8ToWide(name)));
  return value ? std::optional<std::string>(WideToUtf8(win32::FromWide(value))) : std::nullopt;
}

bool IsTerminal(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(fd), &mode) != 0;
}

int TerminalWidth(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(HandleOf(fd), &info))
    return 80;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? width : 80;
}

TEchoOff::TEchoOff(int fd) : fd_(fd) {
  DWORD mode = 0;
  if (!GetConsoleMode(HandleOf(fd_), &mode))
    return;
  saved_ = mode;
  active_ = SetConsoleMode(HandleOf(fd_), mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

TEchoOff::~TEchoOff() {
  if (active_)
    SetConsoleMode(HandleOf(fd_), static_cast<DWORD>(saved_));
}

void WatchInterrupts(void (*onInterrupt)(int signal)) {
  interruptHandler = onInterrupt;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

} // namespace vorlune::platform
