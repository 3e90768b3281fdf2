// The console and Ctrl-C on Windows.
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include "platform/console.h"
#include "platform/system_error_win32.h"

namespace brevolt::platform {
namespace {

std::atomic<bool>* interruptFlag = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  // Returning FALSE passes every other console event on to the next handler instead of claiming
  // it.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interruptFlag != nullptr) interruptFlag->store(true);
  return TRUE;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  // Ignores argc and argv and parses the wide command line again, so that arguments outside the
  // current code page still arrive as UTF-8.
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

bool StandardErrorIsTerminal() { return ::_isatty(2) != 0; }

bool StandardOutputIsTerminal() { return ::_isatty(1) != 0; }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // The visible window's width: both edges are inclusive, so Left 0 and Right 119 give 120
    // columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 80;
}

void InterruptSetsFlag(std::atomic<bool>& flag) {
  interruptFlag = &flag;
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace brevolt::platform
