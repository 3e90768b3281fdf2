// brevolt-scan as a function, so that tests run it in-process with their
// own streams.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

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

// Exit statuses.
inline constexpr int kAllPassed = 0;
inline constexpr int kSomeDamaged = 1;
// Usage error, something unreadable, or the report could not be written.
// It wins over kSomeDamaged.
inline constexpr int kTrouble = 2;
inline constexpr int kInterrupted = 130;

// `args` excludes the program name.
int RunScan(const std::vector<std::string>& args, Console& console);

}  // namespace brevolt::cli
