// The terminal and Ctrl-C on POSIX systems.
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include "platform/console.h"

namespace brevolt::platform {
namespace {

// Set by InterruptSetsFlag and read by the signal handler; it stays null until then, so an
// interrupt before that call stores nothing.
std::atomic<bool>* interruptFlag = nullptr;

extern "C" void OnInterrupt(int /*signal*/) {
  if (interruptFlag != nullptr) interruptFlag->store(true);
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return {argv, argv + argc};
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int TerminalColumns() {
  winsize size{};
  // Asks the terminal behind standard error for its size; a width of zero is treated as unknown.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  // The fallback width where standard error is no terminal or reports no width.
  return 80;
}

void InterruptSetsFlag(std::atomic<bool>& flag) {
  interruptFlag = &flag;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace brevolt::platform
