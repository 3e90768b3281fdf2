// A command-line program of this project run in-process: its standard
// streams are buffers, its input a string.
#pragma once

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console.h"

namespace brevolt::test {

struct Outcome {
  // -1 marks an Outcome whose program has not run; RunInProcess always overwrites it.
  int status = -1;
  std::string out;
  std::string err;
};

using Program = int (*)(const std::vector<std::string>&, cli::Console&);

// Runs program synchronously against a Console over string streams made for this call alone, then
// copies the captured output and error text into the Outcome along with the returned status.
inline Outcome RunInProcess(Program program,
                            const std::vector<std::string>& args,
                            const std::string& input = "",
                            const std::atomic<bool>* interrupted = nullptr) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  cli::Console console{in, out, err, false, 80, interrupted};
  Outcome run;
  run.status = program(args, console);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// getline splits on '\n' only, so a CRLF line keeps its trailing '\r', and a final newline adds no
// empty line.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace brevolt::test
