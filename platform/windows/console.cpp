#include "platform/console.h"

#include "platform/windows/win32.h"

#include <csignal>
#include <io.h>

namespace vorlune::platform {

namespace {

HANDLE HandleOf(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

void (*interruptHandler)(int) = nullptr;

// Runs on a thread of its own. Returning TRUE keeps the process alive until the operation
// stops at its next progress event; a closing console still ends it after a few seconds.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (!interruptHandler)
    return FALSE;
  interruptHandler(event == CTRL_CLOSE_EVENT ? SIGTERM : SIGINT);
  return TRUE;
}

} // namespace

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
