// brevolt-scan: the command-line scanner.
#include <atomic>
#include <iostream>
#include <ostream>

#include "cli/output_file.h"
#include "cli/scan_command.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  static std::atomic<bool> interrupted{false};
  brevolt::platform::InterruptSetsFlag(interrupted);
  std::ios::sync_with_stdio(false);
  auto args = brevolt::platform::CommandLineArguments(argc, argv);
  args.erase(args.begin());
  // Standard output through the platform layer, so that a failed write is
  // seen at once, with the system's reason, and bytes pass unchanged.
  brevolt::cli::OutputFile standardOutput(brevolt::platform::StandardOutput());
  std::ostream out(&standardOutput);
  brevolt::cli::Console console{std::cin,
                                out,
                                std::cerr,
                                brevolt::platform::StandardErrorIsTerminal(),
                                brevolt::platform::TerminalColumns(),
                                &interrupted,
                                brevolt::platform::StandardOutputIsTerminal()};
  const int status = brevolt::cli::RunScan(args, console);
  out.flush();
  return status;
}
