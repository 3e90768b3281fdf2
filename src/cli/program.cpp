/*
 * Sets up the process around a command's run function, and turns CLI11 parse outcomes into exit
 * statuses and the program's usage-error message.
 */
#include "cli/program.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <iostream>
#include <ostream>

#include "cli/output_file.h"
#include "platform/console.h"
#include "platform/files.h"

namespace brevolt::cli {

int RunProgram(int argc, char** argv, ProgramRun run) {
  // Static, so the flag lives as long as the interrupt handler that sets it.
  static std::atomic<bool> interrupted{false};
  platform::InterruptSetsFlag(interrupted);
  std::ios::sync_with_stdio(false);
  auto args = platform::CommandLineArguments(argc, argv);
  // Drops the program name so the run sees only its operands.
  args.erase(args.begin());
  OutputFile standardOutput(platform::StandardOutput());
  std::ostream out(&standardOutput);
  Console console{std::cin,
                  out,
                  std::cerr,
                  platform::StandardErrorIsTerminal(),
                  platform::TerminalColumns(),
                  &interrupted,
                  platform::StandardOutputIsTerminal()};
  const int status = run(args, console);
  // Flushes buffered report output before the status is returned.
  out.flush();
  return status;
}

std::optional<int> ParseArguments(CLI::App& app,
                                  const std::vector<std::string>& args,
                                  Console& console) {
  try {
    // CLI11's vector overload takes the arguments last first, hence the reversed copy.
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const CLI::Success& e) {
    // Prints the help or version text that CLI11 signals with Success.
    app.exit(e, console.out, console.err);
    return kSuccess;
  } catch (const CLI::ParseError& e) {
    return UsageError(app.get_name(), e.what(), console);
  }
  return std::nullopt;
}

int UsageError(std::string_view program, const std::string& complaint,
               Console& console) {
  console.err << program << ": " << complaint << "\nTry '" << program
              << " --help' for more information.\n";
  return kTrouble;
}

}  // namespace brevolt::cli
