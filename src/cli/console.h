// The streams a command-line program runs with, so that tests run the
// programs in-process with their own, and the exit statuses both programs
// give alike.
#pragma once

#include <atomic>
#include <iosfwd>

namespace brevolt::cli {

struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool errIsTerminal = false;
  int columns = 80;
  // Set from outside (Ctrl-C) to stop the walk as a cancel would.
  const std::atomic<bool>* interrupted = nullptr;
  // Standard output is a terminal: the progress line on standard error is
  // cleared before each row, in case both show on the same screen.
  bool outIsTerminal = false;
};

// The run ended as asked: --help, --version, or nothing failed.
inline constexpr int kSuccess = 0;
// Usage error, something unreadable, or the report could not be written.
// It wins over the program's own failure status.
inline constexpr int kTrouble = 2;
inline constexpr int kInterrupted = 130;

}  // namespace brevolt::cli
