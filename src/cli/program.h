// What brevolt-scan and brevolt-salvage do alike around their own work:
// the body of main, and reading the arguments with the program's own voice
// for usage errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"

namespace CLI {
class App;
}  // namespace CLI

namespace brevolt::cli {

// A program's work: its arguments (without the program name) and its
// streams; returns the exit status.
using ProgramRun = int (*)(const std::vector<std::string>& args,
                           Console& console);

// The body of main: Ctrl-C sets a flag instead of ending the process, the
// arguments arrive as UTF-8, standard output goes through the platform
// layer (so a failed write is seen at once, with the system's reason).
int RunProgram(int argc, char** argv, ProgramRun run);

// Parses `args` into `app`. Returns an exit status when the run ends here:
// kSuccess after --help or --version, kTrouble after a usage error, which
// is written as "<program>: <what>" and a one-line hint.
std::optional<int> ParseArguments(CLI::App& app,
                                  const std::vector<std::string>& args,
                                  Console& console);

// Writes a usage error as ParseArguments does; returns kTrouble.
int UsageError(std::string_view program, const std::string& complaint,
               Console& console);

}  // namespace brevolt::cli
